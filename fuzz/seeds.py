#!/usr/bin/env python3
"""Writes small valid BMP and PNG files of every kind the readers handle, as
fuzzing seeds beside the test fixtures: BMP depths, header styles, bit fields
and RLE; PNG colour types, bit depths, interlacing and transparency.
Usage: seeds.py BMP_FOLDER PNG_FOLDER"""
import os
import struct
import sys
import zlib


def bmp(width, height, depth, header=40, compression=0, masks=None, palette=None,
        pixels=None, top_down=False):
    entries = 1 << depth if depth <= 8 else 0
    if palette is None:
        palette = [(i * 37 & 255, i * 91 & 255, i * 53 & 255) for i in range(entries)]
    entry = 3 if header == 12 else 4
    table = b"".join(bytes((b, g, r)) + (b"" if entry == 3 else b"\0") for r, g, b in palette)
    stride = (width * depth + 31) // 32 * 4
    if pixels is None:
        pixels = bytes((x * 7 + y * 13) & 255 for y in range(height) for x in range(stride))
    if header == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, depth)
    else:
        info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, depth,
                           compression, len(pixels), 2835, 2835, 0, 0)
        info += b"\0" * (header - 40)
    extra = struct.pack("<III", *masks) if masks and header == 40 else b""
    if masks and header in (52, 56, 108, 124):
        info = info[:40] + struct.pack("<III", *masks) + info[52:]
    off = 14 + len(info) + len(extra) + len(table)
    return b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off) + info + extra + table + pixels


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, depth, color, interlace=0, plte=None, trns=None):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color]
    # Adam7: seven sub-images, each row with its filter byte.
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
              (0, 1, 1, 2)] if interlace else [(0, 0, 1, 1)]
    raw = b""
    for x0, y0, dx, dy in passes:
        w = (width - x0 + dx - 1) // dx
        h = (height - y0 + dy - 1) // dy
        if w <= 0 or h <= 0:
            continue
        row_bytes = (w * channels * depth + 7) // 8
        for y in range(h):
            raw += bytes((y % 5,)) + bytes((x * 31 + y * 17) & 255 for x in range(row_bytes))
    if color == 3:
        # Keep indices inside the palette.
        limit = len(plte) // 3
        raw = bytes(b % max(1, limit) if depth == 8 else b for b in raw)  # filter bytes too
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth,
                                                             color, 0, 0, interlace))
    if plte is not None:
        out += chunk(b"PLTE", plte)
    if trns is not None:
        out += chunk(b"tRNS", trns)
    return out + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main(bmp_dir, png_dir):
    os.makedirs(bmp_dir, exist_ok=True)
    os.makedirs(png_dir, exist_ok=True)
    bmps = {}
    for depth in (1, 4, 8, 16, 24, 32):
        bmps[f"info-{depth}bpp"] = bmp(7, 5, depth)
        bmps[f"info-{depth}bpp-top-down"] = bmp(7, 5, depth, top_down=True)
    for depth in (1, 4, 8, 24):
        bmps[f"core-{depth}bpp"] = bmp(7, 5, depth, header=12)
    bmps["bitfields-16bpp-565"] = bmp(7, 5, 16, compression=3, masks=(0xF800, 0x07E0, 0x001F))
    bmps["bitfields-32bpp"] = bmp(7, 5, 32, compression=3, masks=(0xFF0000, 0xFF00, 0xFF))
    for header in (52, 56, 108, 124):
        bmps[f"v{header}-bitfields-32bpp"] = bmp(7, 5, 32, header=header, compression=3,
                                                 masks=(0xFF0000, 0xFF00, 0xFF))
    bmps["os2-64-8bpp"] = bmp(7, 5, 8, header=64)
    # RLE8: a run, an absolute run, a delta, end of line, end of bitmap.
    bmps["rle8"] = bmp(8, 4, 8, compression=1,
                       pixels=bytes([3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 2, 9, 0, 0, 0, 1]))
    bmps["rle4"] = bmp(8, 4, 4, compression=2,
                       pixels=bytes([5, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 2, 2, 1, 0, 0, 0, 1]))
    for name, data in bmps.items():
        with open(os.path.join(bmp_dir, f"seed-{name}.bmp"), "wb") as f:
            f.write(data)

    pngs = {}
    kinds = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}
    for color, depths in kinds.items():
        for depth in depths:
            for interlace in (0, 1):
                plte = bytes(i * 7 & 255 for i in range(3 * (1 << depth))) if color == 3 else None
                pngs[f"type{color}-{depth}bit-i{interlace}"] = png(9, 7, depth, color, interlace,
                                                                   plte)
    pngs["type0-8bit-trns"] = png(9, 7, 8, 0, trns=struct.pack(">H", 17))
    pngs["type2-8bit-trns"] = png(9, 7, 8, 2, trns=struct.pack(">HHH", 1, 2, 3))
    pngs["type3-8bit-one-trns"] = png(9, 7, 8, 3, plte=bytes(range(48)), trns=bytes([255, 0]))
    pngs["type3-8bit-alpha-trns"] = png(9, 7, 8, 3, plte=bytes(range(48)),
                                        trns=bytes([0, 128, 255]))
    for name, data in pngs.items():
        with open(os.path.join(png_dir, f"seed-{name}.png"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
