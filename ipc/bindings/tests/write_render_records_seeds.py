"""Writes the seeds of fuzz/ipc/render_records_corpus/ (the directory given, by default that one):
payloads of the rendering-engine records that read and ones their rules refuse, each after the
byte that picks its reader (ipc/bindings/tests/render_records_input.h)."""
import struct
import sys

from seed_payload import Seed, write_seed

out = sys.argv[1] if len(sys.argv) > 1 else 'fuzz/ipc/render_records_corpus'


class B(Seed):
    def i32s(s, vals):
        at = s.array(4, len(vals))
        for i, v in enumerate(vals):
            s.put(at + 8 + 4 * i, '<i', v)
        return at

    def ptrs(s, fns):
        at = s.array(8, len(fns))
        for i, f in enumerate(fns):
            if f:
                s.link(at + 8 + 8 * i, f())
        return at

    def map(s, keys, fns):
        m = s.struct(24)
        s.link(m + 8, s.i32s(keys))
        s.link(m + 16, s.ptrs(fns))
        return m

    def box(s, fmt, v):
        at = s.struct(16)
        s.put(at + 8, fmt, v)
        return at


def write(name, pick, b):
    write_seed(out, name, b, bytes([pick]))


def node(runs, null_text=False):
    b=B(); s=b.struct(104)
    b.b[s+8:s+12]=struct.pack('<i',3); b.b[s+12:s+16]=struct.pack('<I',230)
    b.link(s+32,b.map([1],[lambda: b.text(None, 'name')]))
    b.link(s+40,b.map([2],[lambda: b.box('<i',5)]))
    b.link(s+48,b.map([3],[lambda: b.box('<f',0.5)]))
    b.link(s+56,b.map([4],[lambda: b.box('<B',1)]))
    b.link(s+64,b.map([k for k,_ in runs],[(lambda v=v: b.i32s(v)) for _,v in runs]))
    b.link(s+72,b.map([11],[lambda: b.ptrs([lambda: b.text(None, 'a'),None if null_text else (lambda: b.text(None, ''))])]))
    sm=b.struct(24); b.link(sm+8,b.ptrs([lambda: b.text(None, 'k')])); b.link(sm+16,b.ptrs([lambda: b.text(None, 'v')])); b.link(s+80,sm)
    b.link(s+88,b.i32s([9,8]))
    bd=b.struct(32); b.link(s+96,bd)
    return b
write('node-full',0|8,node([(8,[1,0x40]),(9,[2,3]),(10,[4,5]),(20,[6,7])]))
write('node-unvalidated',0,node([(8,[1]),(9,[2]),(10,[4])], null_text=True))
write('node-broken-runs',0|8,node([(8,[1,2]),(9,[1,2]),(10,[1])]))
write('node-styled-without-20',0|8,node([(8,[0x40]),(9,[1]),(10,[1])]))
b=B(); arr=b.array(8,2)
write('node-array-nulls',1,b)
for name,kind,amount,inset,clip in [('op-inset',11,0.0,0,0),('op-negative-inset',11,1.0,-1,0),('op-negative-amount',11,-0.5,0,0),('op-clip-3',8,1.0,0,3),('op-clip-4',8,1.0,0,4),('op-kind-40',40,1.0,0,0)]:
    b=B(); s=b.struct(64); b.b[s+8:s+16]=struct.pack('<If',kind,amount); b.b[s+48:s+56]=struct.pack('<iI',inset,clip)
    write(name,2|8,b)
b=B(); s=b.struct(64); b.b[s+8:s+12]=struct.pack('<I',10)
m=b.alloc(8+80); b.b[m:m+8]=struct.pack('<II',88,20); b.link(s+40,m)
write('op-matrix',2|8,b)
b=B(); s=b.struct(64); b.b[s+8:s+12]=struct.pack('<I',14)
def rect():
    r=b.struct(24); b.b[r+8:r+24]=struct.pack('<iiii',1,2,3,4); return r
b.link(s+56,b.ptrs([rect,rect]))
write('op-rects',2|8,b)
b=B(); s=b.struct(64); b.b[s+8:s+12]=struct.pack('<I',12)
h=b.struct(16); b.link(s+32,h); by=b.alloc(16); b.b[by:by+16]=struct.pack('<IIII',16,8,0xffff,0); b.link(h+8,by)
write('op-bad-effect',2|8,b)
b=B(); s=b.struct(64); b.b[s+8:s+12]=struct.pack('<I',12); h=b.struct(16); b.link(s+32,h)
write('op-effect-without-bytes',2|8,b)
def effect(variant):
    b=B(); s=b.struct(64); b.b[s+12:s+16]=struct.pack('<I',variant)
    rc=b.struct(24); b.b[rc+8:rc+24]=struct.pack('<iiii',0x7fffff00,0,0x200,1); b.link(s+16,rc)
    im=b.struct(24); b.b[im+8:im+16]=struct.pack('<ii',1,1); px=b.alloc(16); b.b[px:px+8]=struct.pack('<II',12,4); b.link(im+16,px); b.link(s+24,im)
    b.b[s+56:s+60]=struct.pack('<I',0xffffffff)
    return b
write('effect-image',3,effect(0))
write('effect-picture-missing',3,effect(1))
def state(mode_a):
    b=B(); s=b.struct(88); b.b[s+8:s+16]=struct.pack('<iI',4,mode_a); b.b[s+28]=0x0f
    b.link(s+32,b.text(None, 'state'))
    b.link(s+80,b.ptrs([lambda: b.struct(88),None]))
    return b
write('state-child',4,state(0))
write('state-bad-mode',4,state(4))
b=B(); s=b.struct(32); b.b[s+8:s+16]=struct.pack('<If',45,2.0)
im=b.struct(24); b.link(s+24,im); b.b[im+8:im+16]=struct.pack('<ii',1,1); px=b.alloc(16); b.b[px:px+8]=struct.pack('<II',12,4); b.link(im+16,px)
write('painted-image',5,b)
b=B(); s=b.struct(32); b.b[s+8:s+12]=struct.pack('<I',3)
write('painted-plain',5,b)
