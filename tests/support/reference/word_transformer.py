"""Eager word encoding with a WordPiece transformer, for the references of models that read transformer
features: the `tokenizers` library tokenizes the words with the bundle's vocabulary (BERT normalisation and
pre-tokenization), an eager model runs the subwords in the windows of reference.transformer_encoder, and each
word gets its last subword's row.

    transformer = WordTransformer(vocabulary, eager_model, max_length)
    transformer.encode(words, keep_endpoints=False) -> tensor [words (+ 2), hidden]
"""
from __future__ import annotations

import torch

from reference.transformer_encoder import word_vectors


class WordTransformer:
    def __init__(self, vocabulary, model, max_length: int, unknown="[UNK]", cls="[CLS]", sep="[SEP]"):
        from tokenizers import Tokenizer, models, normalizers, pre_tokenizers

        ids = {piece: i for i, piece in enumerate(vocabulary)}
        self.tokenizer = Tokenizer(models.WordPiece(ids, unk_token=unknown, max_input_chars_per_word=100))
        self.tokenizer.normalizer = normalizers.BertNormalizer(clean_text=True, handle_chinese_chars=True,
                                                               strip_accents=True, lowercase=True)
        self.tokenizer.pre_tokenizer = pre_tokenizers.BertPreTokenizer()
        self.model = model
        self.max_length = max_length
        self.cls, self.sep = ids[cls], ids[sep]
        self.hidden_size = model.config.hidden_size

    @torch.inference_mode()
    def encode(self, words, keep_endpoints: bool = False) -> torch.Tensor:
        if not words:
            return torch.zeros(0, self.hidden_size)
        encoding = self.tokenizer.encode(list(words), is_pretokenized=True, add_special_tokens=False)
        ids = [self.cls] + encoding.ids + [self.sep]
        word_ids = [-1] + [w if w is not None else -1 for w in encoding.word_ids] + [-1]
        return word_vectors(lambda part: self.model.encode_ids(part), ids, word_ids, len(words), self.max_length,
                            keep_endpoints).float()
