"""The eager twins of the taggers' optional encoders, as the references take them: the two character
language models of a bundle, and word vectors of the compiled transformer's eager model.

    forward, backward = charlm_pair(bundle_dir, dtype)       # each: words -> [n, hidden], computed in float64
    forward, backward = charlm_pair(bundle_dir, dtype, model_dtype=torch.float32)   # computed as the engine does
    encode = transformer_words(bert, tokenizer_assets, max_length)   # (words, keep_endpoints=False) -> rows
"""
from __future__ import annotations

import torch

from .charlm import CharLM
from .transformer_encoder import word_vectors


def charlm_pair(bundle_dir, dtype=torch.float32, model_dtype=torch.float64):
    forward = CharLM(bundle_dir, "charmodel_forward.", ("charlm", "forward"), dtype=model_dtype)
    backward = CharLM(bundle_dir, "charmodel_backward.", ("charlm", "backward"), dtype=model_dtype)
    return (lambda words: forward.encode(list(words)).to(dtype), lambda words: backward.encode(list(words)).to(dtype))


def _wordpiece(tokenizer: dict):
    """The WordPiece tokenizer the assets describe, from the tokenizers library."""
    from tokenizers import Tokenizer, models, normalizers, pre_tokenizers

    vocabulary = {unit: i for i, unit in enumerate(tokenizer["vocabulary"])}
    model = Tokenizer(models.WordPiece(vocabulary, unk_token=tokenizer["unknown_token"],
                                       continuing_subword_prefix=tokenizer["continuing_subword_prefix"],
                                       max_input_chars_per_word=tokenizer["max_input_characters_per_word"]))
    model.normalizer = normalizers.BertNormalizer(clean_text=True, handle_chinese_chars=True,
                                                  strip_accents=tokenizer["strip_accents"],
                                                  lowercase=tokenizer["lowercase"])
    model.pre_tokenizer = pre_tokenizers.BertPreTokenizer()
    return model, vocabulary[tokenizer["cls_token"]], vocabulary[tokenizer["sep_token"]]


def transformer_words(bert, transformer_assets: dict, max_length: int | None = None):
    model, cls_id, sep_id = _wordpiece(transformer_assets["tokenizer"])
    max_length = max_length or transformer_assets["model_max_length"]

    def encode(words, keep_endpoints: bool = False):
        encoding = model.encode(list(words), is_pretokenized=True, add_special_tokens=False)
        ids = [cls_id] + encoding.ids + [sep_id]
        word_ids = [-1] + [w if w is not None else -1 for w in encoding.word_ids] + [-1]
        with torch.no_grad():
            return word_vectors(lambda run: bert.encode_ids(run), ids, word_ids, len(words), max_length,
                                keep_endpoints).float()

    return encode
