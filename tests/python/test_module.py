"""The module: its frame (attributes, the module functions' signatures, run path, import side effects),
what it registers and in which order, and the exception types and their translation."""
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import quorvel._quorvel as q


EXCEPTIONS = [
    ("ProcessorNotImplementedError", NotImplementedError),
    ("ProcessorRequirementsError", ValueError),
    ("ModelBundleError", RuntimeError),
    *[(name, "ModelBundleError") for name in (
        "TokenizerModelError", "Seq2SeqModelError", "MWTModelError", "POSModelError", "LemmaModelError",
        "DepparseModelError", "NERModelError", "SentimentModelError", "ConstituencyModelError",
        "CorefModelError", "CharLMModelError", "LangIDModelError", "MorphSegModelError")],
    ("WordPieceError", RuntimeError),
    ("SubwordError", RuntimeError),
    ("TransformerError", RuntimeError),
]

# The classes bound so far, in registration order. The plan and encoder classes come
# with their models and take their places (after ModelBundle) when they do.
STAGE_CLASSES = [
    "LangIDProcessor", "TokenizeProcessor", "MWTProcessor", "POSProcessor", "LemmaProcessor",
    "DepparseProcessor", "NERProcessor", "SentimentProcessor", "ConstituencyProcessor",
    "CorefProcessor", "MorphSegProcessor",
]
CLASSES = [
    "TensorDescriptor", "ModelBundle",
    "CharLMPlan", "CorefPrediction", "CorefPlan", "MorphSegPlan",
    "WordPieceEncoding", "WordPieceTokenizer", "ByteBPETokenizer", "XLMRobertaTokenizer", "TransformerEncoder",
    "CorefMention", "CorefChain", "CorefAttachment", "ConstituencyTree",
    "Document", "Sentence", "Token", "Word", "Span",
    "_SentenceIterator", "SentenceSequence", "_TokenIterator", "TokenSequence",
    "_WordIterator", "WordSequence", "_SpanIterator", "SpanSequence",
    "_TreeIterator", "TreeSequence",
    "Processor", *STAGE_CLASSES,
    "Pipeline",
]

FUNCTIONS = ["processor_specs", "native_version"]

STANDARD_ATTRIBUTES = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}


def test_exports_exactly_the_registered_names_in_order():
    names = [name for name in vars(q) if name not in STANDARD_ATTRIBUTES]
    expected = ["__version__", "free_threaded_build"] + [name for name, _ in EXCEPTIONS] + CLASSES + FUNCTIONS
    assert names == expected


@pytest.mark.parametrize("name,base", EXCEPTIONS)
def test_exception_types(name, base):
    error_type = getattr(q, name)
    if base == "ModelBundleError":
        base = q.ModelBundleError
        assert error_type.__mro__[1:4] == (q.ModelBundleError, RuntimeError, Exception)
    assert error_type.__bases__ == (base,)
    assert error_type.__module__ == q.__name__
    assert error_type.__qualname__ == name
    assert error_type.__doc__ is None


def test_processor_errors_are_their_own_types():
    with pytest.raises(q.ProcessorNotImplementedError) as raised:
        q.Pipeline("en", "tokenize").process("Some text.")
    assert type(raised.value) is q.ProcessorNotImplementedError
    assert isinstance(raised.value, NotImplementedError) and isinstance(raised.value, RuntimeError)
    assert raised.value.args == ("the 'tokenize' processor is registered but native inference is not implemented",)
    assert raised.value.__cause__ is None

    with pytest.raises(q.ProcessorRequirementsError) as raised:
        q.Pipeline("en", "pos")
    assert type(raised.value) is q.ProcessorRequirementsError
    assert isinstance(raised.value, ValueError)
    assert str(raised.value) == "processor 'pos' is missing requirements: tokenize"


def test_bundle_errors_reach_python_as_model_bundle_error(tmp_path):
    # A model directory without an index fails in the model index.
    with pytest.raises(q.ModelBundleError) as raised:
        q.Pipeline("en", "tokenize", model_dir=tmp_path)
    assert type(raised.value) is q.ModelBundleError
    assert len(raised.value.args) == 1


@pytest.mark.parametrize("call,error,message", [
    (lambda: q.Document("ab").byte_offset(3), IndexError, "code point index is outside the document"),
    (lambda: q.Pipeline(""), ValueError, "a pipeline language is required"),
    (lambda: q.Document.from_dict([[{"id": 1, "text": ""}]]), ValueError, "a token must have non-empty text"),
])
def test_standard_exceptions(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert raised.value.args == (message,)


def test_view_sequences_are_registered_at_import():
    for name in ("SentenceSequence", "TreeSequence", "_WordIterator"):
        assert isinstance(getattr(q, name), type)


@pytest.mark.parametrize("name", CLASSES)
def test_classes_have_no_docstring_and_no_instance_dict(name):
    cls = getattr(q, name)
    assert cls.__doc__ is None
    assert "__dict__" not in dir(cls)
    assert "__weakref__" not in dir(cls)


# Only documents and the unloaded processor stages are made from no arguments.
@pytest.mark.parametrize("name", [n for n in CLASSES if n != "Document" and n not in STAGE_CLASSES])
def test_classes_refuse_construction_without_arguments(name):
    with pytest.raises(TypeError):
        getattr(q, name)()


def test_classes_can_be_subclassed():
    class MyDocument(q.Document):
        pass

    document = MyDocument("text")
    assert document.text == "text"
    # A subclass instance is taken wherever a Document is expected.
    assert (document == q.Document("text")) is False
    assert q.Pipeline("en", "").process(document) == document


def test_processor_specs_takes_no_arguments():
    with pytest.raises(TypeError):
        q.processor_specs(1)


def test_import_loads_no_python_module_of_its_own():
    # Modules built into the interpreter are no Python code: the binding library imports atexit, which
    # some interpreters (not Debian's) have imported before any user code runs.
    out = _run("""
        import sys
        before = set(sys.modules)
        import quorvel._quorvel
        print(sorted(set(sys.modules) - before - {"quorvel", "quorvel._quorvel"} - set(sys.builtin_module_names)))
    """)
    assert out.strip() == "[]"


def test_attributes():
    assert q.__doc__ == "Native components of Quorvel."
    assert q.__version__ == "0.1.0"
    assert q.free_threaded_build is False
    assert q.native_version() == "0.1.0"
    assert q.native_version() == q.native_version()


def test_native_version_takes_no_arguments():
    with pytest.raises(TypeError):
        q.native_version(1)


def _run(code):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, check=True).stdout


def test_import_starts_no_thread():
    out = _run("""
        import os
        before = len(os.listdir('/proc/self/task'))
        import quorvel._quorvel
        print(before, len(os.listdir('/proc/self/task')))
    """)
    before, after = map(int, out.split())
    assert before == after


def test_import_pulls_in_no_torch_python_code():
    # The module links LibTorch directly; importing it must not import torch.
    out = _run("""
        import sys
        import quorvel._quorvel
        print('torch' in sys.modules)
    """)
    assert out.strip() == "False"


@pytest.mark.skipif(shutil.which("readelf") is None, reason="needs readelf")
def test_run_path_finds_libtorch_in_the_torch_package():
    module = pathlib.Path(q.__file__)
    dyn = subprocess.run(["readelf", "-d", str(module)], capture_output=True, text=True, check=True).stdout
    line = next(l for l in dyn.splitlines() if "RUNPATH" in l or "RPATH" in l)
    assert "[$ORIGIN/../torch/lib:$ORIGIN/.libs:$ORIGIN/../quorvel.libs]" in line
    assert module.parent.name == "quorvel"


def test_sub_interpreters_are_refused():
    try:
        import _xxsubinterpreters as subinterpreters
    except ImportError:
        pytest.skip("no sub-interpreter support in this interpreter")
    out = _run("""
        import _xxsubinterpreters as si
        interp = si.create()
        try:
            si.run_string(interp, "import quorvel._quorvel")
            print("imported")
        except Exception as error:
            print("refused", type(error).__name__)
    """)
    assert out.startswith("refused")
