#!/usr/bin/env python3
"""The stores' files as a site holds them before a save, one folder per store:
   store_sites.py OUT STORE
Each file has the length its store reads as its own, filled with a pattern no save writes,
so the old bytes are told from the new ones byte for byte."""
import array
import os
import struct
import sys

out, store = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)


def pattern(n, seed):
    # Little-endian words counting up from a start of the seed's: every record differs from its
    # neighbours.
    start = (seed * 0x9E3779B1) & 0x7FFFFFFF
    words = array.array('I', range(start, start + (n + 3) // 4))
    if sys.byteorder != 'little':
        words.byteswap()
    return words.tobytes()[:n]


def write(name, data):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)


if store == 'users':
    write('Default.usr', pattern(50000 * 576, 1))
elif store == 'door groups':
    write('Default.grp', pattern(256 * 514, 2))
elif store == 'time zones':
    write('Default.zon', pattern(1920, 3))
elif store == 'holidays':
    write('Default.hol', pattern(240, 4))
elif store == 'door map':
    # Head, one slot in use (user 5 holds slot 0), the slot table, then the one set.
    slots = [0xFFFFFFFF] * 100000
    slots[5] = 0
    head = struct.pack('<III', 0x26918031, 0x87922351, 1) + struct.pack('<100000I', *slots)
    write('Default.usrDoorMap', head + pattern(4612, 5))
elif store == 'door map new slot':
    # As above; user 8 has no set yet.
    slots = [0xFFFFFFFF] * 100000
    slots[5] = 0
    head = struct.pack('<III', 0x26918031, 0x87922351, 1) + struct.pack('<100000I', *slots)
    write('Default.usrDoorMap', head + pattern(4612, 5))
elif store in ('duty day', 'duty record'):
    # 6,000 records of one day, none final: first and last punches, the rest zero.
    day = bytearray(6000 * 48)
    for i in range(6000):
        struct.pack_into('<h', day, i * 48 + 28, 470 + i % 50)
        struct.pack_into('<h', day, i * 48 + 42, 1000 + i % 90)
    write('20270301.dut', bytes(day))
elif store == 'guest status':
    write('GuestSta.dat', pattern(201 * 24, 15))
elif store == 'guest report':
    write('GuestReport.txt', b''.join(b'%05d  Guest %03d\r\n' % (i, i) for i in range(30)))
elif store == 'interphone counter':
    write('03S0000012.kca', struct.pack('<I', 0xFFFFFFFF))
elif store == 'door count':
    write('20270301cnt.txt', b'00012 00005 00007')
elif store == 'door names':
    write('Default.dor', pattern(180224, 6))
elif store == 'duty':
    write('Default.wrk', pattern(50 * 128, 7))
    write('Default.wrkName', pattern(3200, 8))
elif store == 'salary':
    write('Default.sly', pattern(492 * 50000, 9))
elif store == 'insurance':
    write('InsuRate.dat', struct.pack('<50f', *[1000.0 + 250 * i for i in range(50)]))
elif store == 'e-mail account':
    write('Default.email', pattern(676, 10))
elif store == 'operator file':
    write('Login.dat', struct.pack('<I', 0xA55C) + pattern(8800, 11))
elif store == 'floor plan':
    write('Default.pic', pattern(3000, 12))
elif store == 'pop-up table':
    rows = b''
    for i in range(2):
        name = ('Plan%d' % i).encode('utf-16-le')
        rows += struct.pack('<BBHHHII', 1, i + 1, 3, 0, 0, 100 + i, 0xFF) + name + b'\0' * (124 - len(name))
    write('PopGraphics.tbl', struct.pack('<I', 2) + rows + b'\0' * (140 * 2498))
elif store == 'project file':
    write('Site.set', pattern(6696, 13))
elif store == 'attendance parameters':
    write('Site.att', pattern(4000, 14))
elif store == 'attendance texts':
    write('Att.txt', b''.join(b'0001,20270301,0800,%04d\r\n' % i for i in range(40)))
elif store == 'exports':
    write('List.txt', b''.join(b'row %04d,old\r\n' % i for i in range(60)))
else:
    sys.exit('unknown store ' + store)
