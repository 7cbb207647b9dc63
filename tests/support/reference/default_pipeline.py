"""The default pipeline "tokenize,mwt,pos,lemma,depparse" as a chain of the eager references, over a model
directory of tests/support/default_pipeline_model.py.

    chain = DefaultPipeline(model_dir)
    chain.annotate(text) -> per sentence, per word {"id", "text", "lemma", "upos", "xpos", "feats", "head",
                            "deprel"} ("_" tags as None)
"""
from __future__ import annotations

import pathlib

from .depparse import Parser
from .pos import POSTagger
from .seq2seq import Expander, Lemmatizer, expand_sentences
from .tokenizer import Tokenizer


def _value(tag):
    return None if tag == "_" else tag


class DefaultPipeline:
    def __init__(self, model_dir, language: str = "en", package: str = "random"):
        base = pathlib.Path(model_dir) / "1.14.0" / language
        self.tokenizer = Tokenizer(base / f"tokenize_{package}")
        self.expander = Expander(base / f"mwt_{package}")
        self.tagger = POSTagger(base / f"pos_{package}")
        self.lemmatizer = Lemmatizer(base / f"lemma_{package}")
        self.parser = Parser(base / f"depparse_{package}")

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
