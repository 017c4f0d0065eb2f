# Independent FNV-1a of the binding diagram's layout key, from the byte order alone.
import struct
def f32(x): return struct.unpack('<f', struct.pack('<f', x))[0]
def i32(v): return struct.pack('<i', v)
def key(kind, W, fs, mh, inputs):
    b = i32(kind) + i32(int(f32(W))) + i32(int(f32(f32(fs) * 10))) + i32(int(f32(mh)))
    for code, count, conflict, acts in inputs:
        b += i32(code) + i32(count) + bytes([1 if conflict else 0])
        for t, label in acts[:max(count, 0)]:
            b += i32(t) + label.encode()
    h = 0x14650FB0739D0383
    for c in b:
        h ^= c
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h
print(hex(key(0, 800.0, 13.0, 0.0, [])))
print(hex(key(1, 1000.9, 13.5, 400.7, [(4, 2, True, [(7, "Jump"), (-3, "Dodge")]), (8197, 0, False, []), (4097, 1, False, [(998, "Pause \u00fc")])])))
print(hex(key(0, -5.5, 12.99, -1.5, [(8256, 1, False, [(1, "")])])))
