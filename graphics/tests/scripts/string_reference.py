#!/usr/bin/env python3
"""Reference results of the graphics-string tests, by Python's printf-style formatting and UTF-8.

Usage: string_reference.py DIR
DIR/formats.txt: one case a line, "<format>\t<kind>\t<value>" with kind d (integer), f (float), s
(text) or x (integer); writes DIR/formats.out with the formatted text of each, one a line.
DIR/code_points.txt: one decimal code point a line; writes DIR/code_points.out with the hex of its
UTF-8 bytes (surrogates encoded as any other value), empty above U+10FFFF.
"""
import os
import sys


def main():
    directory = sys.argv[1]
    with open(os.path.join(directory, 'formats.txt')) as cases, \
            open(os.path.join(directory, 'formats.out'), 'w') as out:
        for line in cases:
            line = line.rstrip('\n')
            if not line:
                continue
            fmt, kind, value = line.split('\t')
            argument = {'d': int, 'x': int, 'f': float, 's': str}[kind](value)
            out.write((fmt % argument) + '\n')
    with open(os.path.join(directory, 'code_points.txt')) as cases, \
            open(os.path.join(directory, 'code_points.out'), 'w') as out:
        for line in cases:
            if not line.strip():
                continue
            code_point = int(line)
            encoded = b'' if code_point > 0x10FFFF else chr(code_point).encode('utf-8', 'surrogatepass')
            out.write(encoded.hex() + '\n')


if __name__ == '__main__':
    main()
