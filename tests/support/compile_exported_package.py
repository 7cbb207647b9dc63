"""Compiles an exported program (torch.export.save) into an AOTInductor package for this machine.

usage: compile_exported_package.py EXPORTED PACKAGE

transformer_packages.py runs it through QUORVEL_PACKAGE_COMPILER when the fixtures are made on one
machine for another: the exported program is the same file on both, the compiled kernels are not.
"""
import sys

import torch


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    # One intra-op thread at compile time, as transformer_packages compiles its own.
    torch.set_num_threads(1)
    program = torch.export.load(argv[1])
    torch._inductor.aoti_compile_and_package(program, package_path=argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
