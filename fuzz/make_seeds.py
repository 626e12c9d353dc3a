#!/usr/bin/env python3
"""Writes the seed corpora under corpus/<target>/: small inputs that reach
every symbol of the compressed graphic form, the boundaries of the buffer
and the format's edge cases. Run it again after changing an input layout."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def le(v, n):
    return v.to_bytes(n, "little")


def bounded(v):
    """A selector byte for a value within the target's limit, then the value."""
    return le(0, 1) + le(v, 4)


def raw(v):
    """A selector byte for any 32-bit value, then the value."""
    return le(1, 1) + le(v, 4)


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# Compressed text, row width, and a capacity that holds it all.
TEXTS = [
    ("digits", b"12", 2, 2),
    ("letter_h", b"H1", 2, 2),
    ("letter_g", b"G1", 2, 2),
    ("letter_i", b"I5", 4, 4),
    ("letter_g20", b"g0", 16, 16),
    ("zero_fill", b",", 4, 4),
    ("zero_fill_half", b"1,", 4, 4),
    ("ones_fill_half", b"1!", 4, 4),
    ("zero_fill_row1", b"1,", 1, 2),
    ("ones_fill_row1", b"1!", 1, 2),
    ("two_fills", b",,", 3, 6),
    ("letter_outlives_fill", b"H,1", 4, 5),
    ("row_repeat", b"1234:", 2, 4),
    ("row_repeat_mid", b"121234:", 2, 5),
    ("row_repeat_drops_half", b"12343:", 2, 4),
    ("row_repeat_early", b":", 2, 2),
    ("row_repeat_early2", b"123:", 2, 4),
    ("line_breaks", b"12\r\n34", 2, 2),
    ("not_symbol", b"12#34", 2, 2),
    ("lower_digit", b"12a4", 2, 2),
    ("upper_z", b"Z1", 2, 2),
    ("one_byte_rows", b"H1\r\nH2\r\n:,\r\n", 1, 4),
    ("long_runs", b"zz5\r\nzzY5A\r\nzpF\r\n:", 410, 1640),
    ("page", b",\r\n::::J0K1L2!\r\n:::8,\r\n01,\r\n12I05,\r\nNF\r\n::", 16, 256),
]


def main():
    for name, text, width, cap in TEXTS:
        # Whole-buffer decoder: mode, capacity, width, text.
        head = le(0, 1) + le(cap, 3) + bounded(width)
        write("fuzz_grf_decompress", name, head + text)
        write("fuzz_grf_decompress", name + "_short",
              le(0, 1) + le(max(cap // 2, 1), 3) + bounded(width) + text)
        # Single-character decoder: flags, capacity, width, expected, high bits.
        head = le(0, 1) + le(cap, 3) + bounded(width) + bounded(cap // 2) + le(0, 3)
        write("fuzz_grf_single_char", name, head + text)
    d = "fuzz_grf_decompress"
    write(d, "large_buffer", le(0xFE, 1) + le(1 << 16, 3) + bounded(4000) + b"zzzzz5,\r\n" + b":" * 200)
    write(d, "huge_width", le(0, 1) + le(64, 3) + raw(0xFFFFFFF0) + b"1,:5!")
    write(d, "null_dest", le(0x1F, 1) + le(4, 3) + bounded(2) + b"12")
    write(d, "repeat_wraps", le(0, 1) + le(16, 3) + bounded(2) + b"z" * 40 + b"12")
    s = "fuzz_grf_single_char"
    write(s, "large_buffer", le(0xFE, 1) + le(1 << 16, 3) + bounded(4000) + bounded(1 << 16) + le(0, 3)
          + b"zzzzz5,\r\n" + b":" * 200)
    write(s, "repeat_zero_start",
          le(1, 1) + le(4, 3) + bounded(2) + bounded(1) + le(0, 3) + le(0, 4) + le(0, 3) + le(0, 4)
          + b"5H5")
    write(s, "high_bits", le(0, 1) + le(4, 3) + bounded(2) + raw(2) + le(0xABCDEF, 3) + b"1234:")
    write(s, "expected_reached", le(0, 1) + le(8, 3) + bounded(4) + bounded(2) + le(0, 3) + b"12,")

    # Round trip: 2 bytes of width (taken mod size + 2), then the bitmap.
    r = "fuzz_grf_roundtrip"
    bitmaps = [
        ("zero_row", 4, bytes(4)),
        ("zero_rows", 4, bytes(4 * 32)),
        ("zero_row2", 2, bytes(2)),
        ("ones_row", 4, b"\xff" * 4),
        ("half_zero", 4, bytes.fromhex("80000000") + bytes.fromhex("01000000")),
        ("tail_digit", 4, bytes.fromhex("00000001") + bytes.fromhex("00000010")),
        ("five_bytes", 5, bytes.fromhex("1200050000")),
        ("no_runs", 4, bytes.fromhex("12121212")),
        ("repeats", 2, bytes.fromhex("123412345678")),
        ("one_byte_rows", 1, bytes.fromhex("11222200ff12")),
        ("run_200", 200, b"\x55" * 200),
        ("run_201", 201, b"\x55" * 201),
        ("run_400", 400, b"\x55" * 400),
        ("run_409", 410, b"\x55" * 409 + b"\x5a"),
        ("ff_300", 300, b"\xff" * 300),
        ("partial_row", 2, bytes.fromhex("123456")),
        ("no_whole_row", 2, bytes.fromhex("12")),
    ]
    label = bytearray()
    for row in range(24):
        line = bytearray(12)
        if 4 <= row < 20:
            line[1:3] = b"\xff\xff"
            line[5] = 0x3c if row % 4 else 0x00
        label += line
    bitmaps.append(("label", 12, bytes(label)))
    for name, width, bitmap in bitmaps:
        write(r, name, le(width, 2) + bitmap)

    status_seeds()


def status_seeds():
    """Printer status answers: the host status (three framed strings) and the
    extended status, alone, together, cut short and spoilt."""
    def framed(text):
        return b"\x02" + text + b"\x03\r\n"
    first = b"030,0,0,1218,000,0,0,0,000,0,0,0"
    second = b"001,0,0,0,1,2,6,0,00000000,1,000"
    third = b"1234,0"
    host = framed(first) + framed(second) + framed(third)
    extended = framed(b"\r\nPRINTER STATUS\r\n   ERRORS:         1 00000000 00000005\r\n"
                      b"   WARNINGS:       1 00000000 00000002\r\n")
    t = "fuzz_printer_status"
    write(t, "host", host)
    write(t, "host_flags", framed(b"030,1,1,0812,003,1,0,1,000,1,1,1") +
          framed(b"001,0,1,1,1,1,6,1,00000042,1,007") + framed(b"0000,1"))
    write(t, "extended", extended)
    write(t, "both", host + extended)
    write(t, "two_hosts", host + host)
    write(t, "cut_short", host[:40])
    write(t, "garbage_around", b"xx" + host + b"zz")
    write(t, "missing_etx", b"\x02" + first + b"\r\n" + framed(second) + framed(third))


if __name__ == "__main__":
    main()
