"""The interface part of the bindings generator: filled in by the binding definitions."""


def generate(defs, gen):
    return {'header_includes': [], 'source_includes': [], 'header': [], 'source': []}
