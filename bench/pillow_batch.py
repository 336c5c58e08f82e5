#!/usr/bin/env python3
"""The strongest script people write for this job, used by bench/compare.sh.

One process: open and decode the picture once, then for each name copy it,
draw the name at (10, 10) and save it. Prints one line:
    <names> <decode seconds> <seconds for the names loop>
"""
import os
import sys
import time

from PIL import Image, ImageDraw, ImageFont

SAVE = {
    "bmp": (".bmp", "BMP", {}),
    "jpeg": (".jpg", "JPEG", {"quality": 90}),
    "png": (".png", "PNG", {}),
}


def main():
    if len(sys.argv) != 8:
        sys.exit("usage: pillow_batch.py IMAGE NAMES OUTDIR bmp|jpeg|png FONTFILE PIXELS COUNT")
    image, names_file, out_dir, fmt, font_file, pixels, count = sys.argv[1:]
    extension, pil_format, options = SAVE[fmt]
    with open(names_file, encoding="utf-8") as f:
        names = [line for line in f.read().splitlines() if line][: int(count)]
    font = ImageFont.truetype(font_file, int(pixels))

    start = time.perf_counter()
    base = Image.open(image)
    base.load()
    base = base.convert("RGB")
    decoded = time.perf_counter()
    for name in names:
        work = base.copy()
        ImageDraw.Draw(work).text((10, 10), name, font=font, fill=(0, 0, 0))
        work.save(os.path.join(out_dir, name + extension), pil_format, **options)
    done = time.perf_counter()
    print(len(names), f"{decoded - start:.6f}", f"{done - decoded:.6f}")


if __name__ == "__main__":
    main()
