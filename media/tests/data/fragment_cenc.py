#!/usr/bin/env python3
"""Moves the samples of a flat, CENC-encrypted MP4 into moof/mdat pairs.

Usage: fragment_cenc.py FLAT OUT [SAMPLES_PER_FRAGMENT]

The movie keeps its sample descriptions (encv/enca with their protection boxes); its sample
tables are emptied, edit lists dropped, and track extends added. Each fragment carries one
track fragment per track, with a trun, and the track's encryption data for its samples in a
senc box, located by saiz and saio as well.
"""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"edts", b"dinf"}


def boxes(data, start, end):
    pos = start
    while pos < end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
            header = 16
        yield kind, pos, pos + header, pos + size
        pos += size


def child(data, start, end, kind):
    for k, _, body, stop in boxes(data, start, end):
        if k == kind:
            return body, stop
    return None


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", (version << 24) | flags) + payload)


def read_table(data, body, entry_format):
    count = struct.unpack(">I", data[body + 4:body + 8])[0]
    size = struct.calcsize(entry_format)
    return [struct.unpack(entry_format, data[body + 8 + i * size:body + 8 + (i + 1) * size])
            for i in range(count)]


class Track:
    pass


def read_track(data, trak_body, trak_end):
    track = Track()
    tkhd_body, _ = child(data, trak_body, trak_end, b"tkhd")
    version = data[tkhd_body]
    track.id = struct.unpack(">I", data[tkhd_body + (20 if version == 1 else 12):][:4])[0]
    mdia = child(data, trak_body, trak_end, b"mdia")
    minf = child(data, *mdia, b"minf")
    stbl_body, stbl_end = child(data, *minf, b"stbl")
    tables = {k: (body, stop) for k, _, body, stop in boxes(data, stbl_body, stbl_end)}
    sizes_body = tables[b"stsz"][0]
    default_size, count = struct.unpack(">II", data[sizes_body + 4:sizes_body + 12])
    track.sizes = ([default_size] * count if default_size else
                   [struct.unpack(">I", data[sizes_body + 12 + 4 * i:][:4])[0]
                    for i in range(count)])
    track.durations = [d for n, d in read_table(data, tables[b"stts"][0], ">II") for _ in range(n)]
    track.offsets = ([o for n, o in read_table(data, tables[b"ctts"][0], ">Ii")
                      for _ in range(n)] if b"ctts" in tables else [0] * count)
    sync = ({s[0] for s in read_table(data, tables[b"stss"][0], ">I")}
            if b"stss" in tables else None)
    track.keys = [sync is None or (i + 1) in sync for i in range(count)]
    chunk_offsets = [c[0] for c in read_table(data, tables[b"stco"][0], ">I")]
    stsc = read_table(data, tables[b"stsc"][0], ">III")
    positions = []
    sample = 0
    for chunk in range(len(chunk_offsets)):
        per_chunk = [e[1] for e in stsc if e[0] <= chunk + 1][-1]
        pos = chunk_offsets[chunk]
        for _ in range(per_chunk):
            positions.append(pos)
            pos += track.sizes[sample]
            sample += 1
    track.samples = [data[p:p + n] for p, n in zip(positions, track.sizes)]
    # senc: 8-byte IVs, with subsamples when flag 2 is set.
    senc_body = tables[b"senc"][0]
    flags = struct.unpack(">I", data[senc_body:senc_body + 4])[0] & 0xFFFFFF
    pos = senc_body + 8
    track.encryption = []
    for _ in range(count):
        start = pos
        pos += 8
        if flags & 2:
            subsamples = struct.unpack(">H", data[pos:pos + 2])[0]
            pos += 2 + 6 * subsamples
        track.encryption.append(data[start:pos])
    track.senc_flags = flags
    return track


def rebuild_trak(data, body, end):
    """The trak without edit lists and with empty sample tables."""
    out = b""
    for kind, start, inner, stop in boxes(data, body, end):
        if kind == b"edts":
            continue
        if kind in (b"mdia", b"minf"):
            out += box(kind, rebuild_trak(data, inner, stop))
        elif kind == b"stbl":
            stsd = child(data, inner, stop, b"stsd")
            out += box(b"stbl", data[stsd[0] - 8:stsd[1]] +
                       full_box(b"stts", 0, 0, b"\0" * 4) + full_box(b"stsc", 0, 0, b"\0" * 4) +
                       full_box(b"stsz", 0, 0, b"\0" * 8) + full_box(b"stco", 0, 0, b"\0" * 4))
        else:
            out += data[start:stop]
    return out


def build_fragment(tracks, ranges, decode_times, sequence, aux_offsets, data_offsets):
    """One moof and its mdat; with the offsets (relative to the moof) of each traf's senc data
    and samples, which a first call with zeros measures."""
    trafs = b""
    mdat = b""
    aux_at, data_at = [], []
    for index, (t, (first, last)) in enumerate(zip(tracks, ranges)):
        samples = range(first, last)
        trun = struct.pack(">Ii", len(samples), data_offsets[index])
        for i in samples:
            flags = 0 if t.keys[i] else 0x10000
            trun += struct.pack(">IIIi", t.durations[i], t.sizes[i], flags, t.offsets[i])
        entries = [t.encryption[i] for i in samples]
        senc = full_box(b"senc", 0, t.senc_flags,
                        struct.pack(">I", len(samples)) + b"".join(entries))
        saiz = full_box(b"saiz", 0, 0, struct.pack(">BI", 0, len(samples)) +
                        bytes(len(e) for e in entries))
        saio = full_box(b"saio", 0, 0, struct.pack(">II", 1, aux_offsets[index]))
        head = (full_box(b"tfhd", 0, 0x20000, struct.pack(">I", t.id)) +
                full_box(b"tfdt", 1, 0, struct.pack(">Q", decode_times[index])) +
                full_box(b"trun", 1, 0xF01, trun) + saiz + saio)
        # After the moof header and mfhd; the senc data follows its 16-byte header.
        aux_at.append(8 + 16 + len(trafs) + 8 + len(head) + 16)
        data_at.append(len(mdat))
        trafs += box(b"traf", head + senc)
        for i in samples:
            mdat += t.samples[i]
    moof = box(b"moof", full_box(b"mfhd", 0, 0, struct.pack(">I", sequence)) + trafs)
    return moof, box(b"mdat", mdat), aux_at, [len(moof) + 8 + d for d in data_at]


def main():
    flat_path, out_path = sys.argv[1], sys.argv[2]
    per_fragment = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    data = open(flat_path, "rb").read()
    moov_body, moov_end = child(data, 0, len(data), b"moov")
    tracks = []
    moov = b""
    for kind, start, body, stop in boxes(data, moov_body, moov_end):
        if kind == b"trak":
            tracks.append(read_track(data, body, stop))
            moov += box(b"trak", rebuild_trak(data, body, stop))
        elif kind == b"mvhd":
            moov += data[start:stop]
    moov += box(b"mvex", b"".join(
        full_box(b"trex", 0, 0, struct.pack(">IIIII", t.id, 1, 0, 0, 0)) for t in tracks))
    ftyp = child(data, 0, len(data), b"ftyp")
    out = data[ftyp[0] - 8:ftyp[1]] + box(b"moov", moov)

    counts = [len(t.sizes) for t in tracks]
    parts = max((c + per_fragment - 1) // per_fragment for c in counts)
    decode_times = [0] * len(tracks)
    for part in range(parts):
        ranges = []
        for count in counts:
            step = (count + parts - 1) // parts
            ranges.append((min(part * step, count), min((part + 1) * step, count)))
        zeros = [0] * len(tracks)
        _, _, aux_at, data_at = build_fragment(tracks, ranges, decode_times, part + 1, zeros, zeros)
        moof, mdat, _, _ = build_fragment(tracks, ranges, decode_times, part + 1, aux_at, data_at)
        out += moof + mdat
        for index, (t, (first, last)) in enumerate(zip(tracks, ranges)):
            decode_times[index] += sum(t.durations[first:last])
    open(out_path, "wb").write(out)



if __name__ == "__main__":
    main()
