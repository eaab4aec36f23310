#!/usr/bin/env python3
"""Writes the payloads of the playback event and session records for the outside corpus
(<name>.<validator>.e<code> files, read by ValidationTest's outside-corpus check) and the fuzzer's
seeds of playback_and_session_input.h.

Usage: write_playback_and_session_payloads.py CORPUS_DIR SEED_DIR
"""
import os
import struct
import sys


def text(value):
    raw = value.encode()
    block = struct.pack('<II', 8 + len(raw), len(raw)) + raw
    return block + bytes(-len(block) % 8)


def call_result(success, code, value, message):
    head = struct.pack('<IIBxxxIIxxxx', 32, 0, success, code, value)
    return head + struct.pack('<Q', 8) + text(message)


def flag_record(bits, value, state):
    return struct.pack('<IIBxxxiixxxx', 24, 0, bits, value, state)


def component_record(kind, flags, mode):
    return struct.pack('<IIiBxxxixxxx', 24, 0, kind, flags, mode)


def entry(key, value):
    return struct.pack('<IIQq', 24, 0, 16, value) + text(key)


def host_config(name, bits):
    return struct.pack('<IIQBxxxxxxx', 24, 0, 16, bits) + text(name)


def session_state(session, state):
    return struct.pack('<IIQixxxx', 24, 0, 16, state) + text(session)


CORPUS = {
    'flags.ValidatePlaybackFlagRecordPayload.e0': flag_record(0x41, 77, 11),
    'state7.ValidatePlaybackFlagRecordPayload.e16': flag_record(0, 0, 7),
    'state12.ValidatePlaybackFlagRecordPayload.e16': flag_record(0, 0, 12),
    'component.ValidateComponentRecordPayload.e0': component_record(19, 3, 3),
    'mode4.ValidateComponentRecordPayload.e16': component_record(0, 0, 4),
    'answered.ValidateCallResultPayload.e0': call_result(1, 3, 44, 'answered'),
    'no-message.ValidateCallResultPayload.e8': struct.pack('<IIBxxxIIxxxxQ', 32, 0, 0, 0, 0, 0),
    'entry.ValidateSessionEntryPayload.e0': entry('key', -3),
    'host.ValidateHostConfigPayload.e0': host_config('host', 5),
    'usable.ValidateSessionHostClient_OnSessionState_Params.e0': session_state('one', 1),
    'state5.ValidateSessionHostClient_OnSessionState_Params.e16': session_state('one', 5),
}

# Seeds: the target byte, the method byte for stubs, then the payload.
SEEDS = {
    'flag-record': bytes([0]) + flag_record(0x7f, 1, 6),
    'component-record': bytes([1]) + component_record(9, 1, 0),
    'call-result': bytes([2]) + struct.pack('<IIQ', 16, 0, 8) + call_result(0, 2, 1, 'x'),
    'sorted-sets': bytes([3]) + struct.pack('<IIQQQQ', 40, 0, 32, 0, 0, 0) + struct.pack('<IIiiii', 24, 4, 3, 1, 3, 2),
    'playback-state': bytes([4, 9]) + struct.pack('<IIixxxx', 16, 0, 8),
    'playback-kind': bytes([4, 17]) + struct.pack('<IIixxxx', 16, 0, 21),
    'session-query': bytes([5, 2]) + struct.pack('<IIIxxxx', 16, 0, 3),
    'session-close': bytes([5, 6]) + struct.pack('<IIQ', 16, 0, 8) + text('s'),
    'client-state': bytes([6, 1]) + session_state('one', 4),
    'factory-host': bytes([7, 0]) + struct.pack('<IIQ', 16, 0, 8) + host_config('h', 1),
    'component-named': bytes([8, 3]) + struct.pack('<IIQIxxxx', 24, 0, 16, 0xffffffff) + text('n'),
    'value-command': bytes([9, 1]) + struct.pack('<IId', 16, 0, 1.5),
    'flag-command': bytes([10, 2]) + struct.pack('<IIBxxxxxxx', 16, 0, 1),
    'unchecked-flag-record': bytes([0x80]) + flag_record(0, 0, 7),
}


def main():
    if len(sys.argv) != 3:
        sys.stderr.write('usage: write_playback_and_session_payloads.py CORPUS_DIR SEED_DIR\n')
        return 2
    for directory, files in ((sys.argv[1], CORPUS), (sys.argv[2], SEEDS)):
        os.makedirs(directory, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(directory, name), 'wb') as out:
                out.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main())
