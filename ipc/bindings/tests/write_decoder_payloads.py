#!/usr/bin/env python3
"""Writes payloads of the decoder, frame sink, encoder profile and playback report structs for
ValidationTest.OutsideCorpus: <name>.<validator>.e<N>, each answered with error N.

Usage: write_decoder_payloads.py OUT_DIR [SEED_DIR]

With SEED_DIR it also writes the fuzzer's seeds there (fuzz/ipc/video_decoding_corpus, the input
of ipc/bindings/tests/video_decoding_input.h: a target byte, for a stub a method byte, the payload).

canonical-<name> files are laid out as our writers lay them out (objects in visiting order, no
gaps): the structs with generated records must read back and write these very bytes. The copies
kept in tests/corpus were written by this script.
"""
import os
import struct
import sys

from write_outside_payloads import Payload


def size(p, field, width, height):
    s = p.struct(16)
    p.link(field, s)
    p.put(s + 8, 'ii', width, height)


def stream_config(drop_coded=False, rotation=3, coded=(640, 368)):
    p = Payload(pad=0)
    c = p.struct(88)
    p.put(c + 8, 'iiI', 1, 3, 41)  # H.264, high profile, level 4.1
    t = p.struct(16)
    p.link(c + 24, t)
    p.put(t + 8, 'IB', rotation, 1)
    if not drop_coded:
        size(p, c + 32, *coded)
    r = p.struct(24)
    p.link(c + 40, r)
    p.put(r + 8, 'iiii', 0, 0, 640, 360)
    size(p, c + 48, 640, 360)
    extra = len(p.data)
    p.data += struct.pack('<II', 8, 0)
    p.link(c + 56, extra)
    p.put(c + 64, 'i', 0)
    d = p.struct(24)
    p.link(c + 72, d)
    p.put(d + 8, 'iiii', 1, 1, 1, 1)
    return bytes(p.data)


def media_buffer():
    p = Payload(pad=0)
    b = p.struct(64)
    for field, value in ((8, 40000), (16, 33366)):
        t = p.struct(16)
        p.link(b + field, t)
        p.put(t + 8, 'q', value)
    p.put(b + 24, 'B', 1)
    p.put(b + 28, 'i', 7)
    return bytes(p.data)


def support_range(null_size=False):
    p = Payload(pad=0)
    s = p.struct(40)
    p.put(s + 8, 'ii', 0, 3)
    if not null_size:
        size(p, s + 16, 16, 16)
    size(p, s + 24, 1920, 1080)
    p.put(s + 32, 'B', 1)
    return bytes(p.data)


def pipeline_info():
    p = Payload(pad=0)
    s = p.struct(48)
    p.put(s + 8, 'iiiiiiii', 21, 1, 1, -1, 9, 19, 2, 2)
    size(p, s + 40, 1920, 1080)
    return bytes(p.data)


def value_triple():
    p = Payload(pad=0)
    s = p.struct(24)
    p.put(s + 8, 'iii', 1, 2, 3)
    return bytes(p.data)


def auxiliary_record(text=True):
    p = Payload(pad=0)
    s = p.struct(24)
    p.put(s + 8, 'q', -5)
    if text:
        p.link(s + 16, p.text('aux'))
    return bytes(p.data)


def keyed_duration(key):
    p = Payload(pad=0)
    s = p.struct(24)
    p.put(s + 8, 'i', key)
    t = p.struct(16)
    p.link(s + 16, t)
    p.put(t + 8, 'q', 1500)
    return bytes(p.data)


def seeds():
    return {
        'stream-config': bytes([0]) + stream_config(),
        'stream-config-unchecked-rotation': bytes([0x80]) + stream_config(rotation=4),
        'media-buffer': bytes([1]) + media_buffer(),
        'pipeline-info': bytes([2]) + pipeline_info(),
        'pipeline-info-unchecked': bytes([0x82]) + pipeline_info()[:40],
        'decoder-send-auxiliary': bytes([5, 5]) + auxiliary_record(),
        'decoder-configure-unchecked': bytes([0x85, 2]) + stream_config(),
        'report-keyed-duration-67': bytes([8, 0]) + keyed_duration(67),
        'report-keyed-duration-68': bytes([8, 0]) + keyed_duration(68),
        'reporter-value-triple': bytes([10, 1, 16, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0]) + value_triple(),
    }


def main():
    out = sys.argv[1]
    files = {
        'stream-config.ValidateVideoStreamConfigPayload.e0': stream_config(),
        'stream-config-no-coded-size.ValidateVideoStreamConfigPayload.e8': stream_config(drop_coded=True),
        'stream-config-rotation-4.ValidateVideoStreamConfigPayload.e16': stream_config(rotation=4),
        # Valid bytes; the reader refuses a configuration with an empty coded size.
        'stream-config-empty-coded-size.ValidateVideoStreamConfigPayload.e17': stream_config(coded=(0, 0)),
        'media-buffer.ValidateMediaBufferPayload.e0': media_buffer(),
        'support-range.ValidateDecoderSupportRangePayload.e0': support_range(),
        'support-range-no-size.ValidateDecoderSupportRangePayload.e8': support_range(null_size=True),
        'pipeline-info.ValidatePlaybackPipelineInfoPayload.e0': pipeline_info(),
        'canonical-value-triple.ValidateValueTriplePayload.e0': value_triple(),
        'canonical-auxiliary.ValidateAuxiliaryRecordPayload.e0': auxiliary_record(),
        'auxiliary-no-text.ValidateAuxiliaryRecordPayload.e8': auxiliary_record(text=False),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
    if len(sys.argv) > 2:
        for name, data in seeds().items():
            with open(os.path.join(sys.argv[2], name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main()
