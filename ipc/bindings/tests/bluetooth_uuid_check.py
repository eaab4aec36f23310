"""Checks the bluetooth_uuid program against Python's uuid module: random 4-, 8- and 36-character
texts in both cases, with and without the "0x" prefix, and texts that must be refused."""

import random
import subprocess
import sys
import unittest
import uuid

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else 'bluetooth_uuid'
BASE_TAIL = '-0000-1000-8000-00805f9b34fb'


def run(texts):
    out = subprocess.run([PROGRAM, *texts], check=True, capture_output=True, text=True).stdout
    lines = out.splitlines()
    assert len(lines) == len(texts), out
    return lines


def expected(text):
    """The program's line for `text`, from the uuid module."""
    body = text[2:] if len(text) <= 10 and text[:2] in ('0x', '0X') else text
    if len(body) == 4:
        full = '0000' + body + BASE_TAIL
        fmt = 1
    elif len(body) == 8:
        full = body + BASE_TAIL
        fmt = 2
    elif len(body) == 36:
        full = body
        fmt = 3
    else:
        return '0 invalid'
    try:
        value = uuid.UUID(full)
    except ValueError:
        return '0 invalid'
    if str(value) != full.lower():  # uuid also takes braces, 'urn:' and missing dashes
        return '0 invalid'
    guid = '{%s}' % str(value).upper()
    return '%d %s %s %s %s' % (fmt, body.lower(), str(value), value.bytes.hex(), guid)


def random_hex(rng, n):
    return ''.join(rng.choice('0123456789abcdefABCDEF') for _ in range(n))


class BluetoothUuidAgainstPython(unittest.TestCase):
    def test_random_texts(self):
        rng = random.Random(0x180d)
        texts = []
        for _ in range(200):
            n = rng.choice((4, 8, 36))
            text = random_hex(rng, 32)
            if n == 36:
                text = '-'.join((text[:8], text[8:12], text[12:16], text[16:20], text[20:]))
            else:
                text = text[:n]
            text = rng.choice((text.lower(), text.upper(), text))
            if n != 36 and rng.random() < 0.5:
                text = rng.choice(('0x', '0X')) + text
            texts.append(text)
        for text, line in zip(texts, run(texts)):
            self.assertEqual(line, expected(text), text)

    def test_short_form_and_its_expansion_are_one_uuid(self):
        lines = run(['180D', '0x180d', '0000180D-0000-1000-8000-00805F9B34FB'])
        canonical = {line.split()[2] for line in lines}
        self.assertEqual(canonical, {'0000180d-0000-1000-8000-00805f9b34fb'})
        self.assertEqual([line.split()[0] for line in lines], ['1', '1', '3'])
        self.assertEqual(lines[0].split()[1], '180d')

    def test_refused_texts(self):
        refused = ['', '180d1', '18g0', '0x', '0x180d0x',
                   '0000180d00000-1000-8000-00805f9b34fb',  # a digit where '-' belongs
                   '0x0000180d-0000-1000-8000-00805f9b34fb',  # a prefix is dropped from short texts only
                   '0x00000000180d']  # prefixed and longer than 10 characters
        self.assertEqual(run(refused), ['0 invalid'] * len(refused))


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
