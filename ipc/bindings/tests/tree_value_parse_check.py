"""Checks tree_value_parse against Python's json module: random JSON documents written to files
are sent through the parsing service client to the service process, and every "ok" line must
read back (json.loads) as what json.loads reads from the file; texts that are no JSON must give an
"error" line with a text."""

import json
import os
import random
import subprocess
import sys
import tempfile
import unittest

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else 'tree_value_parse'
ALPHABET = 'abcXYZ019 _-"\\/\n\t\u00e9\u4e2d\U0001f600'


def random_text(rng):
    return ''.join(rng.choice(ALPHABET) for _ in range(rng.randrange(0, 12)))


def random_value(rng, depth=0):
    kinds = ['null', 'bool', 'int', 'float', 'str'] + (['list', 'dict'] if depth < 5 else [])
    kind = rng.choice(kinds)
    if kind == 'null':
        return None
    if kind == 'bool':
        return rng.random() < 0.5
    if kind == 'int':
        return rng.randrange(-2**31, 2**31)
    if kind == 'float':
        return rng.uniform(-1e6, 1e6) * rng.choice((1, 1e-9, 1e9))
    if kind == 'str':
        return random_text(rng)
    if kind == 'list':
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(0, 5))]
    return {random_text(rng): random_value(rng, depth + 1) for _ in range(rng.randrange(0, 5))}


def run(paths):
    out = subprocess.run([PROGRAM, *paths], check=True, capture_output=True, text=True).stdout
    lines = out.split('\n')[:-1]
    assert len(lines) == len(paths), out
    return lines


class TreeValueParseAgainstPython(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, index, text):
        path = os.path.join(self.dir.name, '%03d.json' % index)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        return path

    def test_random_documents(self):
        rng = random.Random(0x5eed)
        texts = []
        for _ in range(60):
            value = random_value(rng)
            texts.append(json.dumps(value, ensure_ascii=rng.random() < 0.5,
                                    indent=rng.choice((None, 2))))
        paths = [self.write(i, text) for i, text in enumerate(texts)]
        for text, line in zip(texts, run(paths)):
            self.assertTrue(line.startswith('ok '), (text, line))
            self.assertEqual(json.loads(line[3:]), json.loads(text), text)

    def test_texts_that_are_no_json(self):
        texts = ['{', '[1, 2', '{"a" 1}', 'nul', '"open', '']
        paths = [self.write(i, text) for i, text in enumerate(texts)]
        for text, line in zip(texts, run(paths)):
            self.assertTrue(line.startswith('error ') and len(line) > len('error '), (text, line))

    def test_a_missing_file_is_reported_and_the_rest_answered(self):
        good = self.write(0, '[true]')
        lines = run([os.path.join(self.dir.name, 'missing.json'), good])
        self.assertTrue(lines[0].startswith('error '))
        self.assertEqual(lines[1], 'ok [true]')


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
