#!/usr/bin/env python3
"""Draws the pictures of the animation area and writes them in their formats.

    python3 tools/artwork/gif/make_pictures.py [repository root]

Writes res/pictures/idle.gif, working.gif, success.gif (GIF89a, own LZW
encoder) and eject.bmp (8 bpp Windows BMP), and the colour-index rasters the
GIF frames are meant to decode to as tests/gif/expected/*.pgm (binary PGM,
one index per pixel), so a test can decode the GIFs with a standard decoder
and compare. Standard library only; the output is deterministic.

The image blocks of working.gif have fixed sizes (frame 1: 432 bytes, frames
2-16: 61 bytes). The encoder reaches them by limiting the LZW dictionary
(a clear code whenever it reaches a chosen size) and then inserting extra
clear codes after the first one until the data has exactly the wanted length.
"""
import os
import struct
import sys

# ---------------------------------------------------------------- palette

# 16 colours shared by the three GIFs.
PALETTE = [
    (0, 0, 0),        # 0 black
    (104, 112, 122),  # 1 bar border
    (246, 248, 250),  # 2 bar inside, upper
    (232, 236, 241),  # 3 bar inside, lower
    (22, 122, 38),    # 4 green, dark edge
    (48, 164, 62),    # 5 green
    (98, 200, 104),   # 6 green, light
    (176, 236, 170),  # 7 green highlight
    (255, 255, 255),  # 8 white
    (240, 240, 240),  # 9 window face (idle: transparent)
    (208, 214, 221),  # 10 empty slot outline
    (64, 72, 84),     # 11 dark text grey
    (58, 112, 196),   # 12 blue
    (140, 170, 220),  # 13 light blue
    (240, 240, 240),  # 14 window face (success: transparent)
    (180, 186, 194),  # 15 mid grey
]

SLOTS_X = [4, 21, 39, 56, 74, 91, 109, 126, 144, 161, 179, 196, 214, 231, 249]
SLOT_Y, SLOT_W, SLOT_H = 3, 15, 20


# ---------------------------------------------------------------- drawing

class Canvas:
    def __init__(self, width, height, colour):
        self.width, self.height = width, height
        self.pixels = bytearray([colour]) * (width * height)

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y * self.width + x] = colour

    def get(self, x, y):
        return self.pixels[y * self.width + x]

    def rect(self, x0, y0, x1, y1, colour):
        """Fills the rectangle with corners (x0, y0) and (x1, y1), inclusive."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def frame(self, x0, y0, x1, y1, colour):
        self.rect(x0, y0, x1, y0, colour)
        self.rect(x0, y1, x1, y1, colour)
        self.rect(x0, y0, x0, y1, colour)
        self.rect(x1, y0, x1, y1, colour)

    def cut_corners(self, x0, y0, x1, y1, radius, colour):
        """Paints the outside of a rounded rectangle's corners with colour."""
        for dy in range(radius):
            for dx in range(radius):
                cx, cy = radius - dx - 0.5, radius - dy - 0.5
                if cx * cx + cy * cy > radius * radius:
                    for x, y in ((x0 + dx, y0 + dy), (x1 - dx, y0 + dy), (x0 + dx, y1 - dy), (x1 - dx, y1 - dy)):
                        self.put(x, y, colour)

    def thick_line(self, xa, ya, xb, yb, half_width, colour):
        xmin, xmax = int(min(xa, xb) - half_width - 1), int(max(xa, xb) + half_width + 1)
        ymin, ymax = int(min(ya, yb) - half_width - 1), int(max(ya, yb) + half_width + 1)
        dx, dy = xb - xa, yb - ya
        length2 = dx * dx + dy * dy
        for y in range(ymin, ymax + 1):
            for x in range(xmin, xmax + 1):
                px, py = x + 0.5 - xa, y + 0.5 - ya
                t = max(0.0, min(1.0, (px * dx + py * dy) / length2))
                ex, ey = px - t * dx, py - t * dy
                if ex * ex + ey * ey <= half_width * half_width:
                    self.put(x, y, colour)

    def triangle(self, a, b, c, colour):
        def side(p, q, x, y):
            return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
        xs, ys = [a[0], b[0], c[0]], [a[1], b[1], c[1]]
        for y in range(int(min(ys)), int(max(ys)) + 1):
            for x in range(int(min(xs)), int(max(xs)) + 1):
                s1, s2, s3 = side(a, b, x + 0.5, y + 0.5), side(b, c, x + 0.5, y + 0.5), side(c, a, x + 0.5, y + 0.5)
                if (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0):
                    self.put(x, y, colour)


def empty_bar(outside):
    """The empty progress bar, 266 x 26, with faint outlines of the 15 slots."""
    c = Canvas(266, 26, 2)
    c.rect(1, 13, 264, 24, 3)
    c.frame(0, 0, 265, 25, 1)
    c.cut_corners(0, 0, 265, 25, 3, outside)
    for x in SLOTS_X:
        # Faint top and bottom edges mark the 15 empty slots.
        c.rect(x, SLOT_Y, x + SLOT_W - 1, SLOT_Y, 10)
        c.rect(x, SLOT_Y + SLOT_H - 1, x + SLOT_W - 1, SLOT_Y + SLOT_H - 1, 10)
    return c


def green_block():
    """One filled slot, 15 x 20: a green block lit from above, with a dark edge."""
    c = Canvas(SLOT_W, SLOT_H, 5)
    for y in range(SLOT_H):
        row = 7 if y < 2 else 6 if y < 8 else 5 if y < 16 else 4
        c.rect(1, y, SLOT_W - 2, y, row)
    c.frame(0, 0, SLOT_W - 1, SLOT_H - 1, 4)
    return c


def idle_picture():
    c = empty_bar(outside=9)
    # A small "ready" mark in the middle slot: a blue dot.
    cx, cy = SLOTS_X[7] + SLOT_W // 2, SLOT_Y + SLOT_H // 2
    for y in range(cy - 3, cy + 4):
        for x in range(cx - 3, cx + 4):
            if (x - cx) ** 2 + (y - cy) ** 2 <= 9:
                c.put(x, y, 13 if (x - cx) ** 2 + (y - cy) ** 2 > 4 else 12)
    return c


def success_picture():
    """A full green bar, 264 x 24, with a white check mark."""
    c = Canvas(264, 24, 5)
    for y in range(24):
        row = 7 if y < 3 else 6 if y < 10 else 5 if y < 19 else 4
        c.rect(1, y, 262, y, row)
    c.frame(0, 0, 263, 23, 4)
    c.cut_corners(0, 0, 263, 23, 3, 14)
    c.thick_line(120, 12, 128, 19, 2.2, 8)
    c.thick_line(128, 19, 143, 4, 2.2, 8)
    return c


def eject_picture():
    """The eject prompt, 264 x 24: a drive, an arrow and the eject symbol."""
    c = Canvas(264, 24, 9)
    # The drive: a body with a plug on its right.
    c.rect(70, 6, 112, 17, 12)
    c.frame(70, 6, 112, 17, 11)
    c.rect(113, 8, 124, 15, 15)
    c.frame(113, 8, 124, 15, 11)
    c.rect(117, 10, 119, 11, 11)
    c.rect(117, 12, 119, 13, 11)
    c.rect(74, 9, 96, 10, 13)
    # Arrow from the drive towards the symbol.
    c.rect(132, 11, 150, 12, 11)
    c.triangle((150, 6), (150, 17), (158, 11.5), 11)
    # The eject symbol: a triangle over a bar.
    c.triangle((166, 14), (194, 14), (180, 2), 4)
    c.rect(166, 17, 194, 20, 4)
    return c


# ---------------------------------------------------------------- LZW

class BitWriter:
    def __init__(self):
        self.data = bytearray()
        self.acc = 0
        self.bits = 0
        self.total = 0

    def write(self, code, width):
        self.acc |= code << self.bits
        self.bits += width
        self.total += width
        while self.bits >= 8:
            self.data.append(self.acc & 0xFF)
            self.acc >>= 8
            self.bits -= 8

    def finish(self):
        if self.bits:
            self.data.append(self.acc & 0xFF)
        return bytes(self.data)


def lzw_encode(pixels, min_code_size, table_limit=4000, extra_clears=0):
    """GIF LZW: codes of min_code_size + 1 bits upwards, at most 12 bits.

    A clear code is sent whenever the table reaches table_limit entries;
    extra_clears additional clear codes follow the opening one. The code
    width follows the decoder's table, which runs one entry behind ours."""
    clear = 1 << min_code_size
    end = clear + 1
    out = BitWriter()
    state = {}

    def reset():
        state["table"] = {bytes([i]): i for i in range(clear)}
        state["next"] = end + 1       # our next free code
        state["decoder_next"] = end + 1
        state["width"] = min_code_size + 1
        state["first"] = True         # the decoder adds nothing for the first code

    def emit(code):
        out.write(code, state["width"])
        if code == clear:
            reset()
            return
        if state["first"]:
            state["first"] = False
            return
        if state["decoder_next"] < 4096:
            state["decoder_next"] += 1
            if state["decoder_next"] == (1 << state["width"]) and state["width"] < 12:
                state["width"] += 1

    reset()
    for _ in range(1 + extra_clears):
        emit(clear)
    current = b""
    for p in pixels:
        extended = current + bytes([p])
        if extended in state["table"]:
            current = extended
            continue
        emit(state["table"][current])
        if state["next"] < min(table_limit, 4000):
            state["table"][extended] = state["next"]
            state["next"] += 1
        else:
            emit(clear)
        current = bytes([p])
    if current:
        emit(state["table"][current])
    emit(end)
    return out.finish()


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def chain_bytes(n):
    """Length of the sub-block chain holding n bytes of data."""
    return n + (n + 254) // 255 + 1


def image_data(pixels, min_code_size, block_bytes=None):
    """LZW minimum code size byte and the data chain. With block_bytes, the
    whole image block (10-byte descriptor included) gets exactly that size."""
    if block_bytes is None:
        return bytes([min_code_size]) + sub_blocks(lzw_encode(pixels, min_code_size))
    want_chain = block_bytes - 11
    want = next((n for n in range(want_chain) if chain_bytes(n) == want_chain), None)
    if want is None:
        raise SystemExit("no data length gives an image block of %d bytes" % block_bytes)
    # The least compressed encoding that still fits, then pad with clears.
    best = None
    for limit in range((1 << min_code_size) + 3, 4001):
        size = len(lzw_encode(pixels, min_code_size, limit))
        if size <= want and (best is None or size > best[1]):
            best = (limit, size)
        if size == want:
            break
    if best is None:
        raise SystemExit("the image does not fit in %d bytes" % want)
    limit = best[0]
    for extra in range(0, 8 * want):
        data = lzw_encode(pixels, min_code_size, limit, extra)
        if len(data) == want:
            return bytes([min_code_size]) + sub_blocks(data)
        if len(data) > want:
            break
    raise SystemExit("cannot pad the image data to %d bytes" % want)


# ---------------------------------------------------------------- GIF blocks

def header(width, height):
    packed = 0x80 | (3 << 4) | 3  # global table, 4 bits of colour resolution, 16 entries
    table = b"".join(bytes(c) for c in PALETTE)
    return b"GIF89a" + struct.pack("<HHBBB", width, height, packed, 0, 0) + table


def graphic_control(delay, disposal, transparent=None):
    packed = (disposal << 2) | (1 if transparent is not None else 0)
    return b"\x21\xF9\x04" + struct.pack("<BHB", packed, delay, transparent or 0) + b"\x00"


def image_block(canvas, left, top, block_bytes=None):
    descriptor = b"\x2C" + struct.pack("<HHHHB", left, top, canvas.width, canvas.height, 0)
    return descriptor + image_data(canvas.pixels, 4, block_bytes)


def comment(text):
    return b"\x21\xFE" + sub_blocks(text.encode("ascii"))


def looping_extension(loops):
    return b"\x21\xFF\x0B" + b"NETSCAPE2.0" + b"\x03\x01" + struct.pack("<H", loops) + b"\x00"


def still_gif(canvas, transparent):
    return (header(canvas.width, canvas.height) + graphic_control(0, 0, transparent) +
            image_block(canvas, 0, 0) + b"\x3B")


def working_gif(bar, block):
    out = header(266, 26) + looping_extension(0)
    out += comment("Tamsel progress animation")
    out += comment("15 blocks, one every 0.68 s")
    out += graphic_control(70, 0) + image_block(bar, 0, 0, 432)
    for x in SLOTS_X:
        out += graphic_control(68, 1) + image_block(block, x, SLOT_Y, 61)
    out += comment("end of pass")
    return out + b"\x3B"


# ---------------------------------------------------------------- BMP

def bmp_8bpp(canvas):
    stride = (canvas.width + 3) & ~3
    colours = list(PALETTE) + [(i, i, i) for i in range(16, 256)]
    table = b"".join(bytes((b, g, r, 0)) for (r, g, b) in colours)
    rows = b"".join(bytes(canvas.pixels[y * canvas.width:(y + 1) * canvas.width]) + b"\0" * (stride - canvas.width)
                    for y in reversed(range(canvas.height)))
    offset = 14 + 40 + len(table)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 8, 0, len(rows), 3780, 3780, 256, 0)
    file_header = b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset)
    return file_header + info + table + rows


def pgm(canvas):
    return b"P5\n%d %d\n15\n" % (canvas.width, canvas.height) + bytes(canvas.pixels)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
    pictures = os.path.join(root, "res", "pictures")
    expected = os.path.join(root, "tests", "gif", "expected")
    os.makedirs(pictures, exist_ok=True)
    os.makedirs(expected, exist_ok=True)

    idle, bar, block, success = idle_picture(), empty_bar(outside=9), green_block(), success_picture()
    eject = eject_picture()
    outputs = {
        os.path.join(pictures, "idle.gif"): still_gif(idle, 9),
        os.path.join(pictures, "working.gif"): working_gif(bar, block),
        os.path.join(pictures, "success.gif"): still_gif(success, 14),
        os.path.join(pictures, "eject.bmp"): bmp_8bpp(eject),
        os.path.join(expected, "idle.pgm"): pgm(idle),
        os.path.join(expected, "working-bar.pgm"): pgm(bar),
        os.path.join(expected, "working-block.pgm"): pgm(block),
        os.path.join(expected, "success.pgm"): pgm(success),
    }
    if len(outputs[os.path.join(pictures, "eject.bmp")]) != 7414:
        raise SystemExit("eject.bmp has the wrong size")
    for path, data in outputs.items():
        with open(path, "wb") as f:
            f.write(data)
        print("%s: %d bytes" % (os.path.relpath(path, root), len(data)))


if __name__ == "__main__":
    main()
