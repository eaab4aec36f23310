#!/usr/bin/python3
"""The generator refuses definitions it cannot encode instead of writing a broken table."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import gen_overloads  # noqa: E402


def parse(text):
    with tempfile.NamedTemporaryFile("w", suffix=".def", delete=False) as f:
        f.write(text)
    try:
        table = gen_overloads.parse_definitions(f.name)
        gen_overloads.check_widths(table)
        gen_overloads.groups(table)
        return table
    finally:
        os.unlink(f.name)


class GeneratorTest(unittest.TestCase):
    def test_keeps_definition_order(self):
        table = parse("fn b(i32) -> i32\nfn a(f32) -> f32\nfn b(u32) -> u32\n".replace("fn b(u32)", "fn c(u32)"))
        self.assertEqual([o["name"] for o in table.overloads], ["b", "a", "c"])

    def test_refuses_a_group_too_large_for_its_count(self):
        text = "fn many(x: i32) -> i32\n" * 256
        with self.assertRaisesRegex(gen_overloads.DefinitionError, "more than 255 overloads"):
            parse(text)

    def test_refuses_usages_beyond_the_byte(self):
        text = "".join(f"fn f{i}(u{i}: i32) -> i32\n" for i in range(256))
        with self.assertRaisesRegex(gen_overloads.DefinitionError, "parameter usages do not fit"):
            parse(text)

    def test_refuses_split_groups_and_unknown_names(self):
        with self.assertRaisesRegex(gen_overloads.DefinitionError, "not consecutive"):
            parse("fn a(i32)\nfn b(i32)\nfn a(u32)\n")
        with self.assertRaisesRegex(gen_overloads.DefinitionError, ":1:1: error: unknown type pattern 'vec5'"):
            parse("fn a(vec5<f32>)\n")
        with self.assertRaisesRegex(gen_overloads.DefinitionError, "takes 2 arguments"):
            parse("fn a(vec<f32>)\n")

    def test_uniformity_groups(self):
        table = parse("fn bar() @uniformity=barrier\nfn der(f32) -> f32 @uniformity=derivative\nfn plain(f32) -> f32\n")
        self.assertEqual([o["flags"] >> gen_overloads.UNIFORMITY_SHIFT & 7 for o in table.overloads], [1, 2, 0])
        with self.assertRaisesRegex(gen_overloads.DefinitionError, "unknown uniformity group 'sometimes'"):
            parse("fn a(i32) @uniformity=sometimes\n")
        with self.assertRaisesRegex(gen_overloads.DefinitionError, "unknown uniformity group"):
            parse("op ! (bool) -> bool @uniformity=barrier\n")


if __name__ == "__main__":
    unittest.main()
