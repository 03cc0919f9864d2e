#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/, and the
reproducers of reported faults into fuzz/regressions/<target>/.

The targets read their inputs through libFuzzer's FuzzedDataProvider, which takes
integers from the end of the input: a seed is the list of choices a target makes, in
the order it makes them, encoded the way the provider decodes them and reversed. The
choices below follow the order of the reads in each fuzz_*.cpp; when a target
changes, its seeds stay valid inputs and only their meaning drifts, so rerun this.

    python3 fuzz/make_seeds.py
"""
import os
import pathlib
import shutil

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"


class Seed:
    """The provider's integer reads, in reverse."""

    def __init__(self):
        self.consumed = []  # bytes in the order the provider consumes them

    def range(self, lo, hi, v):
        assert lo <= v <= hi, (lo, hi, v)
        span = hi - lo
        n = 0
        while n * 8 < 64 and (span >> (n * 8)) > 0:
            n += 1
        off = v - lo
        self.consumed += [(off >> (8 * (n - 1 - i))) & 0xFF for i in range(n)]
        return self

    def bool(self, v):
        return self.range(0, 255, 1 if v else 0)

    def int32(self, v):
        return self.range(-(2**31), 2**31 - 1, v)

    def int16(self, v):
        return self.range(-(2**15), 2**15 - 1, v)

    def u8(self, v):
        return self.range(0, 255, v)

    def u64(self, v):
        return self.range(0, 2**64 - 1, v)

    def data(self):
        return bytes(reversed(self.consumed))


# ---- fuzz_common.h ------------------------------------------------------------------
def size(s, v, largest):
    if v <= 3:
        s.range(0, 31, 0).range(1, 3, v)
    elif v <= 16:
        s.range(0, 31, 4).range(1, 16, v)
    elif v <= 64:
        s.range(0, 31, 18).range(1, 64, v)
    elif v <= 300:
        s.range(0, 31, 25).range(1, 300, v)
    elif v >= largest - 2:
        s.range(0, 31, 31).range(0, 2, largest - v)
    else:
        s.range(0, 31, 30).range(1, largest, v)


def frame_size(s, w, h, largest):
    size(s, w, largest)
    size(s, h, largest)
    if w * h > 65536:
        s.range(0, 31, 0)  # keep the whole frame


SHAPES = {"empty": 0, "checkerboard": 1, "comb": 2, "rows": 3, "columns": 4, "noise": 5,
          "sparse": 6, "coarse": 7, "lattice": 8, "full": 9}


def mask(s, shape, seed=1, spiral=False, rects=(), dots=(), alphabet_size=2):
    """rects: (x0, y0, x1, y1, value index, outline) with x1 >= x0, y1 >= y0, in frame;
    the frame size is needed for the ranges, so each rect carries (w, h) first."""
    s.u64(seed).range(0, 9, SHAPES[shape]).range(0, 7, 0 if spiral else 1)
    s.bool(False)  # no tile
    s.range(0, 12, len(rects))
    for (w, h, x0, y0, x1, y1, value, outline) in rects:
        s.range(0, w - 1, x0).range(0, h - 1, y0).range(x0, w - 1, x1).range(y0, h - 1, y1)
        s.range(0, alphabet_size - 1, value).bool(outline)
    s.range(0, 32, len(dots))
    for (w, h, x, y, value) in dots:
        s.range(0, w - 1, x).range(0, h - 1, y).range(0, alphabet_size - 1, value)


# ---- fuzz_region_fill ---------------------------------------------------------------
def fill_seed(w, h, shape, ops, spiral=False, rects=(), marks=None, odd_values=False):
    s = Seed()
    frame_size(s, w, h, 2048)
    s.range(0, 7, 0 if odd_values else 1)
    mask(s, shape, spiral=spiral, rects=[(w, h) + r for r in rects],
         alphabet_size=5 if odd_values else 2)
    if marks is None:
        s.range(0, 3, 1)
    else:
        s.range(0, 3, 0)
        mask(s, marks, seed=7)
    s.range(1, 6, len(ops))
    for op in ops:
        kind, limit = op[0], op[1]
        s.range(0, 5, {"fill": 0, "grains": 4, "erase": 5}[kind])
        s.range(0, 5, 4).range(0, 7, 7).range(0, 4194304, limit)  # pick_limit -> pick_int in range
        if kind == "fill":
            x, y, value = op[2], op[3], op[4]
            s.range(0, w - 1, x).range(0, h - 1, y).bool(value == 2)
    return s.data()


def fill_seeds():
    return {
        "checkerboard_8x8_grains": fill_seed(8, 8, "checkerboard", [("grains", 3), ("erase", 3)]),
        "noise_16x12_marked": fill_seed(16, 12, "noise", [("fill", 5, 3, 4, 2), ("fill", 0, 0, 0, 0)],
                                        marks="sparse"),
        "limit_exact_20x20": fill_seed(20, 20, "empty", [("fill", 16, 5, 5, 2), ("fill", 15, 0, 0, 0)],
                                       rects=[(2, 2, 5, 5, 0, False)]),
        "odd_values_9x7": fill_seed(9, 7, "noise", [("fill", 100, 4, 3, 2), ("grains", 2)],
                                    odd_values=True),
        "line_2048x1": fill_seed(2048, 1, "columns", [("grains", 21000)]),
        "column_1x2048": fill_seed(1, 2048, "rows", [("erase", 21000)]),
        "comb_2048_full_stack": fill_seed(2048, 2048, "comb", [("fill", 4194304, 0, 0, 2)]),
        "spiral_2048": fill_seed(2048, 2048, "empty", [("fill", 4194304, 0, 0, 2)], spiral=True),
        "checkerboard_2048x64_grains": fill_seed(2048, 64, "checkerboard", [("grains", 21000)]),
    }


# ---- fuzz_contour -------------------------------------------------------------------
def contour_seed(w, h, shape, ops, spiral=False, rects=(), dots=()):
    s = Seed()
    frame_size(s, w, h, 2048)
    mask(s, shape, spiral=spiral, rects=[(w, h) + r for r in rects], dots=[(w, h) + d for d in dots])
    s.range(0, 3, 1)  # WorkMask free
    s.range(1, 4, len(ops))
    for op in ops:
        if op[0] == "trace":
            _, capacity, x0, y0, target = op
            s.range(0, 4, 0)
            if capacity is None:
                s.range(0, 3, 0)  # the plug-in's ContourStore
            else:
                s.range(0, 3, 1).range(0, 3, 2).range(1, 30000, capacity)
            s.range(0, w - 1, x0).range(0, h - 1, y0).bool(target == 0)
        elif op[0] == "mark":
            _, x, y = op
            s.range(0, 4, 2).range(0, w - 1, x).range(0, h - 1, y).bool(True)
        elif op[0] == "close":
            s.range(0, 4, 3)
        else:
            _, strength = op
            s.range(0, 4, 4)
            if 1 <= strength <= 10:
                s.range(0, 3, 1).range(1, 10, strength)
            else:
                s.range(0, 3, 0).range(0, 7, 0).int32(strength)
    return s.data()


def contour_seeds():
    lone = [(5, 5, 0)]  # a lone subject cell on background (value index 0 = subject)
    blob = [(4, 4, 20, 14, 0, False), (8, 6, 11, 9, 1, False)]
    return {
        "lone_cell_11x11": contour_seed(11, 11, "empty", [("round", 5)], dots=lone),
        "plus_trace_9x9": contour_seed(9, 9, "empty", [("trace", 8, 4, 3, 0)],
                                       rects=[(3, 4, 5, 4, 0, False), (4, 3, 4, 5, 0, False)]),
        "blob_24x18_round": contour_seed(24, 18, "sparse", [("close",), ("round", 5)], rects=blob),
        "blob_24x18_strength1": contour_seed(24, 18, "empty", [("round", 1)], rects=blob),
        "blob_strength_zero": contour_seed(24, 18, "empty", [("round", 0)], rects=blob),
        "blob_strength_negative": contour_seed(24, 18, "empty", [("round", -7)], rects=blob),
        "blob_strength_huge": contour_seed(24, 18, "empty", [("round", 2**31 - 1)], rects=blob),
        "blob_strength_min": contour_seed(24, 18, "empty", [("round", -(2**31))], rects=blob),
        "trace_capacity_3": contour_seed(16, 16, "empty", [("trace", 3, 4, 4, 0)],
                                         rects=[(4, 4, 11, 11, 0, False)]),
        "noise_64_round": contour_seed(64, 64, "noise", [("round", 10), ("mark", 0, 0)]),
        "spiral_2048_trace": contour_seed(2048, 2048, "empty", [("trace", None, 0, 0, 2)],
                                          spiral=True),
        "checkerboard_2048_round": contour_seed(2048, 2048, "checkerboard", [("round", 5)]),
        "comb_2048_mark": contour_seed(2048, 2048, "comb", [("mark", 0, 0)]),
    }


# ---- fuzz_handwork_csv --------------------------------------------------------------
def csv_seeds():
    line = "%6d, %5d, %3d, %4d, %4d\r\n"
    return {
        "saved_lines": (line % (1234, 0, 103, 45, 6) + line % (1234567, 300, 5, 1920, 1080)).encode(),
        "negative_values": (line % (-5, -1, -3, -3, -32768) + "-5,0,1,7,9\n").encode(),
        "separators": b"1.5,0,1,7,9\n10 20 30 40 50 60\n1,2,3,4\n\n\tx\r\n",
        "wide_values": b"3000000000, 40000, 356, 32768, 99999\n",
        "no_final_line_feed": b"1, 2, 3, 4, 5\n6, 7, 8, 9, 10",
        "long_line": (" " * 509 + "12,34,5,6,7,8\n").encode(),
        "sign_at_piece_end": (" " * 510 + "-7,8,9,10,11\n").encode(),
        "nul_bytes": b"\0" * 600 + b"1,\0002,3,4,5\n",
        "empty": b"",
        # A minus sign whose low 16 bits come out positive: masked like any pen.
        "signed_pen_round_trip": b"0,0,-65000,0,0\r\n",
    }


# ---- fuzz_pipeline ------------------------------------------------------------------
TRACK_DEFAULTS = [80, 225, 200, 70, 2, 7000, 5, 1, 0, 1, 1, 1, 0]
TRACK_RANGES = [(0, 255), (1, 250), (1, 250), (0, 100), (0, 2), (1, 9999), (1, 10), (1, 5),
                (0, 300), (0, 3), (0, 7), (0, 7), (0, 9999)]
CHECK_DEFAULTS = [0, 0, 1, 1, 1, 1, 0, 0]
HEAD_FRAME = 12


def rgb(s, r, g, b):
    s.range(0, 3, 1).u8(r).u8(g).u8(b)


def pipeline_seed(w, h, *, pad=4, geometry=None, tracks=None, checks=None, current=0,
                  selections=(0, 0, 2),
                  a_tile=((0, 0, 0),), a_tw=1, b_tile=((0, 0, 0),), b_tw=1,
                  subject=None, records=(), outside_check=True):
    tracks = dict(tracks or {})
    checks = dict(checks or {})
    s = Seed()
    frame_size(s, w, h, 2049)
    s.range(0, 8, pad)
    if geometry == "stride_below_w":
        s.range(0, 15, 0).range(1, 3, 1)
    elif geometry == "w_zero":
        s.range(0, 15, 1).range(-2, 0, 0)
    elif geometry == "h_zero":
        s.range(0, 15, 2).range(-2, 0, 0)
    else:
        s.range(0, 15, 5)
    s.range(0, 15, 1)  # editing
    s.range(0, 3, 1)   # not saving
    s.range(0, 7, 1).range(0, 20, current)
    for i in range(13):
        lo, hi = TRACK_RANGES[i]
        v = tracks.get(i, TRACK_DEFAULTS[i])
        if lo <= v <= hi:
            s.range(0, 7, 4).range(lo, hi, v)
        else:
            s.range(0, 7, 0).range(0, 7, 0).int32(v)
    for i in range(8):
        v = checks.get(i, CHECK_DEFAULTS[i])
        if v in (0, 1):
            s.range(0, 7, 1).range(0, 1, v)
        else:
            s.range(0, 7, 0).range(0, 7, 0).int32(v)
    for sel in selections:
        s.range(-1, 4, sel)
    s.range(0, 15, 1)  # image B available
    stride = max(w + pad if geometry != "stride_below_w" else w - 1, 1)
    rows = max(h, 1)
    for tile, tw, is_b in ((a_tile, a_tw, False), (b_tile, b_tw, True)):
        th = len(tile) // tw
        s.range(1, 8, tw).range(1, 8, th)
        for p in tile:
            rgb(s, *p)
        if is_b:
            s.bool(False)
        if is_b and subject is not None:
            x0, y0, x1, y1, colour = subject
            s.range(0, 4, 1)
            s.range(0, stride - 1, x0).range(0, rows - 1, y0)
            s.range(x0, stride - 1, x1).range(y0, rows - 1, y1)
            rgb(s, *colour)
            rgb(s, *colour)
            s.bool(False).u64(1)
        else:
            s.range(0, 4, 0)
    s.range(0, 48, len(records))
    for (frame, hold, pen, x, y) in records:
        s.range(0, 3, 0).range(0, 7, 0).int32(frame)
        s.range(0, 3, 0).int16(hold)
        s.range(0, 3, 0).int16(pen)
        s.range(0, 3, 0).int16(x).int16(y)
    s.range(1, 2, 1)
    s.range(0, 3, 3 if outside_check else 0)
    return s.data()


def pipeline_seeds():
    grey, white, black, red = (128, 128, 128), (255, 255, 255), (0, 0, 0), (200, 30, 40)
    on = {i: 1 for i in range(2, 8)}  # every refinement check box, the views off below
    every_stage = dict(on)
    every_stage[6] = 0
    return {
        "subject_64x48": pipeline_seed(64, 48, a_tile=(red,), b_tile=(grey,),
                                       subject=(10, 8, 40, 30, grey)),
        "checkerboard_2048x32_every_stage": pipeline_seed(
            2048, 32, pad=0, checks=every_stage, a_tile=(black, white), a_tw=2, b_tile=(grey,)),
        "checkerboard_16x2048_every_stage": pipeline_seed(
            16, 2048, pad=3, checks=every_stage, a_tile=(black, white), a_tw=2, b_tile=(grey,)),
        "checkerboard_512_every_stage": pipeline_seed(
            512, 512, pad=1, checks=every_stage, a_tile=(black, white), a_tw=2, b_tile=(grey,)),
        "frame_2049_passes": pipeline_seed(2049, 16, a_tile=(red,), b_tile=(grey,)),
        "frame_1x1": pipeline_seed(1, 1, a_tile=(red,), b_tile=(grey,)),
        "stride_below_w": pipeline_seed(32, 8, geometry="stride_below_w", a_tile=(red,), b_tile=(grey,)),
        "width_zero": pipeline_seed(4, 8, geometry="w_zero"),
        "split_view_40x30": pipeline_seed(40, 30, checks={7: 1}, a_tile=(red, white), a_tw=2,
                                          b_tile=(grey,), subject=(0, 0, 20, 29, grey)),
        "split_view_other_items": pipeline_seed(33, 17, checks={7: 1}, selections=(1, 1, 0),
                                                a_tile=(red, white), a_tw=2, b_tile=(grey,)),
        "split_view_no_selection": pipeline_seed(33, 17, checks={7: 1}, selections=(-1, 4, -1),
                                                 a_tile=(red,), b_tile=(grey,)),
        "background_view": pipeline_seed(20, 10, checks={6: 1}),
        "mask_type_3_precise": pipeline_seed(30, 20, tracks={9: 3}, checks={1: 1}, a_tile=(red,),
                                             b_tile=(grey,), subject=(5, 5, 25, 15, grey)),
        "tracks_out_of_range": pipeline_seed(
            24, 18, tracks={0: -1, 1: 100000, 2: -5, 3: 1000, 4: 7, 5: 2**31 - 1, 6: -3, 9: 99,
                            10: -2, 11: 1000, HEAD_FRAME: 0},
            checks={2: 5, 3: -1, 4: 2**31 - 1, 5: 7}, a_tile=(red,), b_tile=(grey,),
            subject=(3, 3, 12, 12, grey)),
        "edge_split_pct_max": pipeline_seed(61, 47, tracks={3: 2**31 - 1}, a_tile=(red,),
                                            b_tile=(grey,)),
        "edge_sens_upper_min": pipeline_seed(61, 47, tracks={1: -(2**31)}, a_tile=(red,),
                                             b_tile=(grey,)),
        "handwork_outside": pipeline_seed(
            16, 12, a_tile=(red,), b_tile=(grey,),
            records=[(0, 0, 1, -1, -1), (0, 0, 105, 15, 11), (0, -5, 3, 0, 0), (0, 0, 101, 16, 0),
                     (0, 32767, 6, -3, 20), (0, 0, -32768, 8, 8), (2**31 - 1, 32767, 2, 1, 1)]),
    }


# ---- Reproducers of faults still open (fuzz/regressions, not part of the search) ----
# (The slow rounding reproducer is a fuzzer finding kept as found.)
def regressions():
    return {}


def main():
    targets = {
        "fuzz_region_fill": fill_seeds(),
        "fuzz_contour": contour_seeds(),
        "fuzz_handwork_csv": csv_seeds(),
        "fuzz_pipeline": pipeline_seeds(),
    }
    for target, seeds in targets.items():
        d = ROOT / target
        if d.exists():
            shutil.rmtree(d)
        os.makedirs(d)
        for name, data in seeds.items():
            (d / name).write_bytes(data)
    for target, files in regressions().items():
        d = ROOT.parent / "regressions" / target
        os.makedirs(d, exist_ok=True)
        for name, data in files.items():
            (d / name).write_bytes(data)
    print("seeds written to", ROOT, "and reproducers to", ROOT.parent / "regressions")


if __name__ == "__main__":
    main()
