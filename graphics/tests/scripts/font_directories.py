#!/usr/bin/env python3
"""Reference table directories of the font tests, read with fontTools.

Usage: font_directories.py OUT_DIR FONT...
Builds OUT_DIR/collection.ttc from the first three fonts and writes OUT_DIR/expected.txt: one
line per face, "<path>\t<face index>\t<tags in directory order, joined by commas>".
"""
import os
import struct
import sys

from fontTools.misc.textTools import Tag
from fontTools.ttLib import TTCollection, TTFont
from fontTools.ttLib.sfnt import SFNTReader


def directory_tags(path):
    """The tags of every face, in the order of the file's own table directory."""
    with open(path, 'rb') as f:
        data = f.read()
    offsets = [0]
    if data[:4] == b'ttcf':
        count = struct.unpack('>I', data[8:12])[0]
        offsets = list(struct.unpack('>%dI' % count, data[12:12 + 4 * count]))
    faces = []
    for index, offset in enumerate(offsets):
        with open(path, 'rb') as f:
            reader = SFNTReader(f, fontNumber=index if data[:4] == b'ttcf' else -1)
            # fontTools keeps its entries sorted by offset: read them again in directory order
            # with its own entry reader.
            f.seek(offset + 12)
            tags = []
            for _ in range(reader.numTables):
                entry = reader.DirectoryEntry()
                entry.fromFile(f)
                tags.append(str(Tag(entry.tag)))
            assert sorted(tags) == sorted(str(t) for t in reader.tables.keys()), (path, index)
        faces.append(tags)
    return faces


def main():
    out_dir, fonts = sys.argv[1], sys.argv[2:]
    collection_path = os.path.join(out_dir, 'collection.ttc')
    collection = TTCollection()
    collection.fonts = [TTFont(path) for path in fonts[:3]]
    collection.save(collection_path)
    with open(os.path.join(out_dir, 'expected.txt'), 'w') as out:
        for path in fonts + [collection_path]:
            for index, tags in enumerate(directory_tags(path)):
                out.write('%s\t%d\t%s\n' % (path, index, ','.join(tags)))


if __name__ == '__main__':
    main()
