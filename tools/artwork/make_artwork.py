#!/usr/bin/env python3
"""Draws the window background, the button images and the application icon.

Writes res/bitmaps/*.bmp (32 bpp, BI_RGB, bottom-up, 2834 pixels per metre)
and res/tamsel.ico (48, 32 and 16 px at 4, 8 and 32 bpp, all DIB). Drawing is
done by ImageMagick; the file formats are written here.

    python3 tools/artwork/make_artwork.py [repository root]
"""
import os
import struct
import subprocess
import sys

FONT = "/usr/share/fonts/truetype/arphic/uming.ttc"
# Latin letters and digits of the banner: a sans-serif whose l and 1 differ.
LATIN_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
PIXELS_PER_METRE = 2834
# The face colour of the system palette (COLOR_BTNFACE, COLOR_MENU): the
# panel behind the controls is drawn in it, so that what the system paints
# there (the pictures' canvas, the pixel a button image leaves) is the panel.
FACE = "#f0f0f0"


def render(width, height, args):
    """Runs convert with the given drawing arguments; returns RGBA bytes."""
    cmd = ["convert", "-size", "%dx%d" % (width, height)] + args + ["-depth", "8", "RGBA:-"]
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout
    if len(out) != width * height * 4:
        raise SystemExit("convert returned %d bytes for %dx%d" % (len(out), width, height))
    return out


def text(x, y, size, colour, words, gravity="NorthWest", font=FONT):
    return ["-font", font, "-pointsize", str(size), "-fill", colour, "-gravity", gravity,
            "-annotate", "+%d+%d" % (x, y), words]


def text_width(font, size, words):
    """Width in pixels of the words set in the font."""
    out = subprocess.run(["convert", "-font", font, "-pointsize", str(size), "label:" + words, "-format", "%w",
                          "info:"], check=True, stdout=subprocess.PIPE).stdout
    return int(out)


def on_baseline(x, baseline, size, colour, words, font, weight=0):
    """Words with their baseline at the given y (no gravity); weight > 0
    strokes the outline for a bolder face."""
    stroke = ["-stroke", colour, "-strokewidth", str(weight)] if weight else ["-stroke", "none"]
    return ["-gravity", "None", "-font", font, "-pointsize", str(size), "-fill", colour] + stroke + \
           ["-annotate", "+%d+%d" % (x, baseline), words, "-stroke", "none"]


def info_header(width, height, bits, colours=0, image_size=0):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, image_size,
                       PIXELS_PER_METRE, PIXELS_PER_METRE, colours, 0)


def bgra_rows(rgba, width, height, keep_alpha):
    """Bottom-up rows of BGRA (alpha 0 unless kept)."""
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b, a = rgba[(y * width + x) * 4:(y * width + x) * 4 + 4]
            row += bytes((b, g, r, a if keep_alpha else 0))
        rows.append(bytes(row))
    return b"".join(rows)


def write_bmp(path, width, height, rgba):
    pixels = bgra_rows(rgba, width, height, keep_alpha=False)
    header = info_header(width, height, 32, 0, len(pixels))
    offset = 14 + len(header)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset))
        f.write(header)
        f.write(pixels)


# ---------------------------------------------------------------- background

def background():
    w, h = 664, 542
    latin, chinese = "Tamsel3.1", "精简版"
    title_x, baseline = 24, 40
    latin_width = text_width(LATIN_BOLD, 21, latin)
    args = [
        "xc:#e6ecf2",
        # banner: one band shading smoothly from top to bottom, a dark rule under it
        "(", "-size", "664x61", "gradient:#4289c9-#24619a", ")", "-geometry", "+0+0", "-composite",
        "-fill", "#1a4c79", "-draw", "rectangle 0,61 663,62",
    ] + on_baseline(title_x, baseline, 21, "white", latin, LATIN_BOLD) + \
        on_baseline(title_x + latin_width + 2, baseline, 22, "white", chinese, FONT, 0.6) + \
        text(24, 21, 14, "#dce9f6", "U盘启动盘制作工具", "NorthEast") + [
        # left panel where the web page is shown (21,133 - 207,445)
        "-fill", "#c3cfdb", "-draw", "rectangle 15,127 213,451",
        "-fill", "white", "-draw", "rectangle 19,131 209,447",
        "-fill", "#d8e1ea", "-draw", "rectangle 15,100 213,124",
    ] + text(24, 104, 13, "#2f4f6f", "软件主页") + [
        # the panel behind the controls, in the face colour
        "-fill", "#c3cfdb", "-draw", "roundrectangle 250,127 649,495 8,8",
        "-fill", FACE, "-draw", "roundrectangle 251,128 648,494 8,8",
    ] + text(266, 132, 13, "#2f4f6f", "请选择U盘") + text(266, 312, 13, "#2f4f6f", "启动模式") + [
        # rules under the two headings
        "-fill", "#d3dbe4", "-draw", "rectangle 266,185 633,185",
        "-fill", "#d3dbe4", "-draw", "rectangle 266,330 633,330",
        # footer line
        "-fill", "#c3cfdb", "-draw", "rectangle 0,502 663,503",
    ]
    return w, h, render(w, h, args)


# ------------------------------------------------------------------- buttons

def button(width, height, caption, pressed, size):
    if pressed:
        top, bottom, ink, offset = "#1f5687", "#2f6fa8", "#e8f0f8", 1
    else:
        top, bottom, ink, offset = "#5aa0dc", "#2f74b5", "white", 0
    args = [
        "gradient:%s-%s" % (top, bottom),
        "-fill", "none", "-stroke", "#174368", "-draw", "rectangle 0,0 %d,%d" % (width - 1, height - 1),
    ]
    if pressed:
        # inset: a dark edge on top and left
        args += ["-stroke", "#0f2f4c", "-draw", "line 1,1 %d,1" % (width - 2), "-draw", "line 1,1 1,%d" % (height - 2)]
    else:
        args += ["-stroke", "#8cc2ee", "-draw", "line 1,1 %d,1" % (width - 2)]
    args += ["-stroke", "none"] + text(offset, offset, size, ink, caption, "Center")
    return render(width, height, args)


BUTTONS = [
    ("make", 85, 21, "开始制作", 13),
    ("restore", 85, 21, "还原U盘", 13),
    ("exit", 85, 21, "退出", 13),
    ("refresh", 57, 21, "刷新", 13),
    ("update", 71, 18, "检查更新", 11),
]


# ---------------------------------------------------------------------- icon

# The 16 colours of the standard 4-bit palette.
PALETTE16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
             (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
             (255, 0, 255), (0, 255, 255), (255, 255, 255)]
# 256 colours: a 6x6x6 cube, then 40 greys.
PALETTE256 = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)] + \
             [(round(i * 255 / 39),) * 3 for i in range(40)]


def icon_rgba(size):
    s = size / 48.0

    def p(v):
        return str(int(round(v * s)))
    args = [
        "xc:none",
        # body of a USB drive
        "-fill", "#2f74b5", "-stroke", "#174368", "-strokewidth", str(max(1, round(2 * s))),
        "-draw", "roundrectangle %s,%s %s,%s %s,%s" % (p(6), p(16), p(34), p(42), p(4), p(4)),
        # plug
        "-fill", "#c0c8d0", "-stroke", "#606870", "-strokewidth", "1",
        "-draw", "rectangle %s,%s %s,%s" % (p(34), p(21), p(44), p(37)),
        "-fill", "#404850", "-stroke", "none",
        "-draw", "rectangle %s,%s %s,%s" % (p(37), p(24), p(40), p(27)),
        "-draw", "rectangle %s,%s %s,%s" % (p(37), p(31), p(40), p(34)),
        # boot arrow
        "-fill", "#ffd24a",
        "-draw", "polygon %s,%s %s,%s %s,%s" % (p(12), p(20), p(12), p(38), p(27), p(29)),
    ]
    return render(size, size, args)


def nearest(colour, palette):
    r, g, b = colour
    return min(range(len(palette)), key=lambda i: (palette[i][0] - r) ** 2 + (palette[i][1] - g) ** 2 +
               (palette[i][2] - b) ** 2)


def mask_rows(rgba, size):
    stride = ((size + 31) // 32) * 4
    out = bytearray()
    for y in range(size - 1, -1, -1):
        row = bytearray(stride)
        for x in range(size):
            if rgba[(y * size + x) * 4 + 3] < 128:
                row[x // 8] |= 0x80 >> (x % 8)
        out += row
    return bytes(out)


def icon_image(rgba, size, bits):
    if bits == 32:
        xor = bgra_rows(rgba, size, size, keep_alpha=True)
        colours = b""
    else:
        palette = PALETTE16 if bits == 4 else PALETTE256
        colours = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
        stride = ((size * bits + 31) // 32) * 4
        cache = {}
        xor = bytearray()
        for y in range(size - 1, -1, -1):
            row = bytearray(stride)
            for x in range(size):
                r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
                index = 0 if a < 128 else cache.setdefault((r, g, b), nearest((r, g, b), palette))
                if bits == 8:
                    row[x] = index
                else:
                    row[x // 2] |= index << (4 if x % 2 == 0 else 0)
            xor += row
        xor = bytes(xor)
    mask = mask_rows(rgba, size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + colours + xor + mask


def write_icon(path):
    images = []
    pictures = {size: icon_rgba(size) for size in (48, 32, 16)}
    for bits in (4, 8, 32):
        for size in (48, 32, 16):
            images.append((size, bits, icon_image(pictures[size], size, bits)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, bits, image in images:
        directory += struct.pack("<BBBBHHII", size, size, 16 if bits == 4 else 0, 0, 1, bits, len(image),
                                 offset + len(data))
        data += image
    with open(path, "wb") as f:
        f.write(directory + data)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    res = os.path.join(root, "res")
    bitmaps = os.path.join(res, "bitmaps")
    os.makedirs(bitmaps, exist_ok=True)
    w, h, pixels = background()
    write_bmp(os.path.join(bitmaps, "background.bmp"), w, h, pixels)
    for name, width, height, caption, size in BUTTONS:
        write_bmp(os.path.join(bitmaps, name + ".bmp"), width, height, button(width, height, caption, False, size))
        write_bmp(os.path.join(bitmaps, name + "_pressed.bmp"), width, height,
                  button(width, height, caption, True, size))
    write_icon(os.path.join(res, "tamsel.ico"))


if __name__ == "__main__":
    main()
