"""Sentiment and constituency from Python: a pipeline over a model directory gives every sentence a class,
the loaded parser stage gives trees, and bundles whose numbers no model could have are refused with the
models' own errors, with the engine's errors translated."""
import pytest

import quorvel._quorvel as q


@pytest.fixture(scope="module")
def model_dir(fixture_dir):
    return fixture_dir / "sentence" / "models"


def test_pipeline_classifies_every_sentence(model_dir):
    pipeline = q.Pipeline("en", "tokenize,sentiment", model_dir=model_dir)
    assert [stage.implemented for stage in pipeline.processors] == [True, True]
    texts = ["The cat sat on the mat. It was new.", "Paris is far away, they said."]
    single = [pipeline.process(text) for text in texts]
    bulk = pipeline.bulk_process(texts)
    for document in single + list(bulk):
        assert len(document.sentences) > 0
        for sentence in document.sentences:
            assert sentence.sentiment in (0, 1, 2)
    # One document alone is one batch, so a lone sentence's class is that of its document's run.
    alone = pipeline.process("Paris is far away, they said.")
    assert [s.sentiment for s in alone.sentences] == [s.sentiment for s in single[1].sentences]


def test_loaded_parser_stage_builds_in_a_pipeline(model_dir):
    pipeline = q.Pipeline("en", "tokenize,pos,constituency", model_dir=model_dir)
    stages = pipeline.processors
    assert stages[0].implemented and stages[2].implemented
    if not stages[1].implemented:
        # An unloaded tagger fails the run before the parser is reached.
        with pytest.raises(q.ProcessorNotImplementedError):
            pipeline.process("The cat sat.")
        return
    document = pipeline.process("The cat sat. Then it slept.")
    for sentence in document.sentences:
        assert sentence.constituency.leaf_labels() == [word.text for word in sentence.words]


@pytest.mark.parametrize("cls_name,error_name,bundle,message", [
    ("ConstituencyProcessor", "ConstituencyModelError", "huge_layers", "constituency model dimensions must be positive"),
    ("ConstituencyProcessor", "ConstituencyModelError", "many_layers",
     "missing constituency tensor: 'word_lstm.weight_ih_l1'"),
    ("SentimentProcessor", "SentimentModelError", "huge_filter", "sentiment convolution dimensions must be positive"),
    ("SentimentProcessor", "SentimentModelError", "conv_bias_short",
     "sentiment tensor has an unexpected shape: 'conv_layers.0.bias'"),
])
def test_bundles_with_impossible_numbers_are_refused_by_their_model(fixture_dir, cls_name, error_name, bundle,
                                                                     message):
    model = "constituency" if cls_name.startswith("Constituency") else "sentiment"
    with pytest.raises(getattr(q, error_name)) as raised:
        getattr(q, cls_name)(fixture_dir / "sentence" / model / "errors" / bundle)
    assert str(raised.value) == message
