#!/usr/bin/env python3
"""Annotates a text with the native engine and prints the document as CoNLL-U.

Usage: demo.py ["text to annotate"]

No converted model bundles ship with the engine, so the demo writes a model
directory with the project's own test tooling (tests/support): tokenize, mwt, pos,
lemma and depparse bundles with RANDOM weights. The default pipeline runs for real,
but its sentence and token boundaries, tags, lemmas and trees mean nothing
linguistically. When it cannot build the pipeline (no tooling, a stage that does
not load), the demo prints the module version and the processor registry to
standard error and exits with status 1.
"""
import json
import pathlib
import sys
import tempfile

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))

import quorvel._quorvel as q  # noqa: E402

DEFAULT_TEXT = ("Mr. Smith moved to New York in 2019. He doesn't like the winters there!\n\n"
                "Still, the city's museums are wonderful, and the food is great.")
LANGUAGE = "en"


def registry():
    lines = [f"quorvel native {q.native_version()}, processors:"]
    for name, row in q.processor_specs().items():
        lines.append(f"  {name}: requires={json.dumps(row['requires'])} module={row['module']} "
                     f"implemented={row['implemented']}")
    return "\n".join(lines)


def main(argv):
    text = " ".join(argv[1:]) if len(argv) > 1 else DEFAULT_TEXT
    with tempfile.TemporaryDirectory(prefix="quorvel-demo-") as scratch:
        try:
            import default_pipeline_model
            model_dir = default_pipeline_model.write_default_model_dir(pathlib.Path(scratch) / "models", LANGUAGE)
            pipeline = q.Pipeline(LANGUAGE, model_dir=model_dir)
        except (ImportError, FileNotFoundError, q.ProcessorNotImplementedError) as error:
            print(registry(), file=sys.stderr)
            print(f"cannot run the default pipeline: {error}", file=sys.stderr)
            return 1
        document = pipeline(text)
    print(f"{pipeline!r} over generated bundles with random weights: the annotations are not linguistic",
          file=sys.stderr, flush=True)
    print(format(document, "c"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
