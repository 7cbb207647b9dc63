"""The default pipeline "tokenize,mwt,pos,lemma,depparse" as a chain of the eager references, over a model
directory of tests/support/default_pipeline_model.py.

    chain = DefaultPipeline(model_dir)
    chain.annotate(text) -> per sentence, per word {"id", "text", "lemma", "upos", "xpos", "feats", "head",
                            "deprel"} ("_" tags as None)
    chain = DefaultPipeline(model_dir, tokenize=False)       # no tokenizer loaded: pre-tokenised input only
    chain.annotate_tokens(sentences) -> the same, for one document's pre-tokenised sentences, each a list of
                            token dicts {"text", "misc"} ("MWT=Yes" in misc marks a token to expand), through
                            the batch forms of the tagger, lemmatizer and parser

A tagger or parser bundle with character language models gets their eager twins, computed in float32 as
the engine computes them.
"""
from __future__ import annotations

import json
import pathlib

import torch

from .depparse import Parser
from .pos import POSTagger
from .seq2seq import Expander, Lemmatizer, expand_sentences
from .tagger_encoders import charlm_pair
from .tokenizer import Tokenizer


def _value(tag):
    return None if tag == "_" else tag


def _with_charlm(model_class, bundle_dir):
    """The model, and the character language models of its bundle if it has any. The model's own copies of
    their weights are dropped: the twins hold them, and an eager pipeline would hold them once."""
    manifest = json.loads((bundle_dir / "manifest.json").read_text(encoding="utf-8"))
    assets = json.loads((bundle_dir / manifest["assets"]["path"]).read_text(encoding="utf-8"))
    if not assets["config"].get("charlm"):
        return model_class(bundle_dir)
    model = model_class(bundle_dir, charlm=charlm_pair(bundle_dir, model_dtype=torch.float32))
    for name in [name for name in model.w if name.startswith(("charmodel_forward.", "charmodel_backward."))]:
        del model.w[name]
    return model


class DefaultPipeline:
    def __init__(self, model_dir, language: str = "en", package: str = "random", tokenize: bool = True):
        base = pathlib.Path(model_dir) / "1.14.0" / language
        self.tokenizer = Tokenizer(base / f"tokenize_{package}") if tokenize else None
        self.expander = Expander(base / f"mwt_{package}")
        self.tagger = _with_charlm(POSTagger, base / f"pos_{package}")
        self.lemmatizer = Lemmatizer(base / f"lemma_{package}")
        self.parser = _with_charlm(Parser, base / f"depparse_{package}")

    def annotate(self, text: str):
        sentences = expand_sentences(self.tokenizer.tokenize(text), self.expander)
        result = []
        for sentence in sentences:
            texts = [word_text for _, word_text, _ in sentence]
            tags = self.tagger.tag(texts)
            words = [{"id": word_id, "text": word_text, "upos": _value(upos), "xpos": _value(xpos),
                      "feats": _value(feats)}
                     for (word_id, word_text, _), (upos, xpos, feats) in zip(sentence, tags)]
            lemmas, _ = self.lemmatizer.lemmatize_many(texts, [word["upos"] for word in words])
            for word, lemma in zip(words, lemmas):
                word["lemma"] = lemma
            for word, (head, deprel) in zip(words, self.parser.parse(words)):
                word["head"], word["deprel"] = head, deprel
            result.append(words)
        return result

    def annotate_tokens(self, sentences):
        expanded = expand_sentences(sentences, self.expander)
        texts = [[word_text for _, word_text, _ in sentence] for sentence in expanded]
        result = []
        for sentence, tags in zip(expanded, self.tagger.tag_many(texts)):
            result.append([{"id": word_id, "text": word_text, "upos": _value(upos), "xpos": _value(xpos),
                            "feats": _value(feats)}
                           for (word_id, word_text, _), (upos, xpos, feats) in zip(sentence, tags)])
        words = [word for sentence in result for word in sentence]
        lemmas, _ = self.lemmatizer.lemmatize_many([word["text"] for word in words], [word["upos"] for word in words])
        for word, lemma in zip(words, lemmas):
            word["lemma"] = lemma
        for sentence, parse in zip(result, self.parser.parse_many(result)):
            for word, (head, deprel) in zip(sentence, parse):
                word["head"], word["deprel"] = head, deprel
        return result
