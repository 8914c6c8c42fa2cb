"""python-soundfile's side of the raw-file tests: headerless files that it
writes, and its reads of them, for sfread to be compared with. Matrices go
out frames by channels, column-major, little-endian.

  soundfile_raw.py make DIR FRAMES
      for every subtype python-soundfile writes in RAW files, and each byte
      order: DIR/<SUBTYPE>-<ORDER>.raw, a tone in 2 channels (1 where the
      subtype takes no more), and its reads after 0 and 13 bytes as doubles
      and int32: DIR/<SUBTYPE>-<ORDER>-<OFFSET>.f64 and .i32. DIR/made.txt
      lists "SUBTYPE ORDER CHANNELS" a line, then "cpu" and the machine's order.
  soundfile_raw.py read FILE SUBTYPE ORDER CHANNELS RATE OUT
      FILE read as doubles into OUT
"""
import io
import os
import sys

import numpy
import soundfile

OFFSETS = (0, 13)
RATE = 8000


def tone(frames, channels):
    t = numpy.arange(frames)[:, None]
    x = 0.6 * numpy.sin(t * 0.013 * numpy.arange(1, channels + 1))
    x[:4, :] = [[1.0], [-1.0], [32767 / 32768], [-32767 / 32768]]
    return x


def read(data, subtype, order, channels, dtype, out):
    layout = dict(samplerate=RATE, channels=channels, subtype=subtype, endian=order, format="RAW")
    try:
        y, _ = soundfile.read(io.BytesIO(data), dtype=dtype, always_2d=True, **layout)
    except soundfile.LibsndfileError:
        # python-soundfile 0.12 seeks past what it has read, which DWVW
        # refuses (it seeks to the start only): libsndfile's read as soundfile
        # makes it, without that seek.
        with soundfile.SoundFile(io.BytesIO(data), "r", **layout) as f:
            y = numpy.zeros((f.frames, channels), dtype)
            ctype = soundfile._ffi_types[y.dtype.name]
            read_frames = getattr(soundfile._snd, "sf_readf_" + ctype)
            y = y[:read_frames(f._file, soundfile._ffi.cast(ctype + "*", y.ctypes.data), f.frames)]
    # tofile writes in C order: the rows of the transpose are the channels.
    y.T.astype(numpy.dtype(dtype).newbyteorder("<")).tofile(out)


def make(directory, frames):
    made = []
    for subtype in sorted(soundfile.available_subtypes("RAW")):
        for order in ("LITTLE", "BIG"):
            path = os.path.join(directory, f"{subtype}-{order}.raw")
            for channels in (2, 1):
                try:
                    soundfile.write(path, tone(frames, channels), RATE, subtype=subtype, endian=order, format="RAW")
                    break
                except (RuntimeError, soundfile.LibsndfileError):
                    continue
            with open(path, "rb") as f:
                data = f.read()
            for offset in OFFSETS:
                stem = os.path.join(directory, f"{subtype}-{order}-{offset}")
                read(data[offset:], subtype, order, channels, "float64", stem + ".f64")
                read(data[offset:], subtype, order, channels, "int32", stem + ".i32")
            made.append(f"{subtype} {order} {channels}")
    made.append(f"cpu {sys.byteorder.upper()}")
    with open(os.path.join(directory, "made.txt"), "w") as f:
        f.write("\n".join(made) + "\n")


def main(argv):
    if argv[0] == "make":
        make(argv[1], int(argv[2]))
    else:
        path, subtype, order, channels, out = argv[1], argv[2], argv[3].upper(), int(argv[4]), argv[6]
        with open(path, "rb") as f:
            read(f.read(), subtype, order, channels, "float64", out)


main(sys.argv[1:])
