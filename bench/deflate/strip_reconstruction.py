#!/usr/bin/env python3
"""Write a copy of a method-0 container with the reconstruction data of every
deflate record left out (nested bodies included).

Compressing that copy with `xz -9` gives the size the container would have if
rebuilding the deflate streams cost nothing, so the gap between it and the real
container is the price of the reconstruction data.

usage: strip_reconstruction.py [--zeroed] CONTAINER OUT
  --zeroed: replace the reconstruction data by zero bytes instead, so that all
            other bytes keep their positions (see container_walk.py)
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from container_walk import stripped_container, zeroed_container  # noqa: E402


def main():
    args = sys.argv[1:]
    make = stripped_container
    if args and args[0] == "--zeroed":
        make, args = zeroed_container, args[1:]
    if len(args) != 2:
        sys.exit(__doc__)
    data = open(args[0], "rb").read()
    try:
        out = make(data)
    except ValueError as e:
        sys.exit("%s: %s" % (args[0], e))
    with open(args[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
