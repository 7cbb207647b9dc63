"""Eager PyTorch reference of the tokenizer: reads a "tokenize" bundle and labels and decodes text.

Written to be read, not to be fast: paragraphs and character units, structural features (the byte patterns
run with Python's own regular-expression engine), the two-stage LSTM network, windows of 1000 units, the
batch form with packed sequences, the e-mail and web-address rule, and decoding into sentences of tokens.

    model = Tokenizer(bundle_dir)
    model.predict_paragraph(units) -> [label, ...]
    model.predict_batch([units, ...]) -> [[label, ...], ...]
    model.tokenize(text) -> [[token dict, ...], ...]       # one list per sentence
    model.tokenize_bulk([text, ...]) -> [[[token dict, ...], ...], ...]
"""
from __future__ import annotations

import json
import pathlib
import re

import numpy as np
import torch
from torch import nn
from torch.nn.utils.rnn import pack_padded_sequence, pad_packed_sequence

WINDOW = 1000  # units the network sees at once

PARAGRAPH_SPACE = (set(range(0x09, 0x0E)) | set(range(0x1C, 0x21)) | set(range(0x80, 0xA1))
                   | {0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000} | set(range(0x2000, 0x200B)))
TRIM_SPACE = PARAGRAPH_SPACE - (set(range(0x80, 0x85)) | set(range(0x86, 0xA0)))

PATTERNS = {
    "labeled_field": rb"\b[A-Z][a-zA-Z]*(?:\s[A-Z][a-zA-Z]*){0,2}\s*:",
    "phone_id": rb"(?:\([0-9]{3}\)\s?[0-9]{3}-[0-9]{4})|(?:\b[0-9]{3}-[0-9]{3}-[0-9]{4}\b)|(?:\bx[0-9]{3,5}\b)",
    "date_pattern": rb"(?:\b[0-9]{1,2}/[0-9]{1,2}/[0-9]{2,4}\b)|(?:\b(?:January|February|March|April|May|June"
                    rb"|July|August|September|October|November|December)\s+[0-9]{1,2},?\s+[0-9]{4}\b)",
    "currency": rb"\$\s?[0-9][0-9,]*(?:\.[0-9]+)?",
}
ADDRESS = (
    rb"""(?:(?:[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f"""
    rb"""\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*")@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+"""
    rb"""[a-z0-9](?:[a-z0-9-]*[a-z0-9])?|\[(?:(?:(?:2(?:5[0-5]|[0-4][0-9])|1[0-9][0-9]|[1-9]?[0-9]))\.){3}"""
    rb"""(?:(?:2(?:5[0-5]|[0-4][0-9])|1[0-9][0-9]|[1-9]?[0-9])|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c"""
    rb"""\x0e-\x1f\x21-\x5a\x53-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))|(?:(?:https?:\/\/(?:www\.|(?!www))"""
    rb"""[a-zA-Z0-9][a-zA-Z0-9-]+[a-zA-Z0-9]\.[^\s"]{2,}|www\.[a-zA-Z0-9][a-zA-Z0-9-]+[a-zA-Z0-9]\.[^\s"]{2,}"""
    rb"""|https?:\/\/(?:www\.|(?!www))[a-zA-Z0-9]+\.[^\s"]{2,}|www\.[a-zA-Z0-9]+\.[^\s"]{2,})|[a-zA-Z0-9]+\."""
    rb"""(?:gov|org|edu|net|com|co)(?:\.[^\s"]{2,}))"""
)
COMPILED = {name: re.compile(pattern) for name, pattern in PATTERNS.items()}
COMPILED_ADDRESS = re.compile(ADDRESS)


# ---- units and paragraphs; a unit is (text, code point, offset in the whole text)

def split_paragraphs(text: str, skip_newline: bool) -> list[list[tuple[str, int, int]]]:
    units = [(ch, ord(ch), i) for i, ch in enumerate(text)]
    ranges, start, i = [], 0, 0
    while i < len(units):
        if units[i][1] != 0x0A:
            i += 1
            continue
        j, last_newline = i + 1, i
        while j < len(units) and units[j][1] in PARAGRAPH_SPACE:
            if units[j][1] == 0x0A:
                last_newline = j
            j += 1
        if last_newline != i:  # a blank line
            ranges.append((start, i))
            start = i = last_newline + 1
        else:
            i += 1
    ranges.append((start, len(units)))

    paragraphs = []
    for begin, end in ranges:
        while end > begin and units[end - 1][1] in TRIM_SPACE:
            end -= 1
        paragraph = []
        for ch, cp, offset in units[begin:end]:
            if skip_newline and cp == 0x0A:
                continue
            if cp in PARAGRAPH_SPACE:
                if paragraph and paragraph[-1][1] == 0x20:
                    continue
                ch, cp = " ", 0x20
            paragraph.append((ch, cp, offset))
        if paragraph:
            paragraphs.append(paragraph)
    return paragraphs


def unit_mask(paragraph, pattern) -> list[float]:
    """1.0 for every unit that a match of the byte pattern covers."""
    data = b"".join(ch.encode("utf-8") for ch, _, _ in paragraph)
    unit_of = []  # byte -> unit
    for u, (ch, _, _) in enumerate(paragraph):
        unit_of.extend([u] * len(ch.encode("utf-8")))
    unit_of.append(len(paragraph))
    marks = [0.0] * len(paragraph)
    for match in pattern.finditer(data):
        for u in range(unit_of[match.start()], unit_of[match.end()]):
            marks[u] = 1.0
    return marks


# ---- the model

class Tokenizer:
    def __init__(self, bundle_dir):
        bundle_dir = pathlib.Path(bundle_dir)
        manifest = json.loads((bundle_dir / "manifest.json").read_text(encoding="utf-8"))
        self.language = manifest["language"]
        assets = json.loads((bundle_dir / manifest["assets"]["path"]).read_text(encoding="utf-8"))
        raw = np.fromfile(bundle_dir / manifest["tensor_file"]["path"], dtype=np.uint8)
        weights = {}
        for entry in manifest["tensors"]:
            assert entry["dtype"] == "float32"
            data = raw[entry["offset"]:entry["offset"] + entry["nbytes"]].view("<f4")
            weights[entry["name"]] = torch.from_numpy(data.reshape(entry["shape"]).copy())

        config = assets["config"]
        self.config = config
        self.unit2id = assets["vocab"]["_unit2id"]
        self.pad_id, self.unk_id = self.unit2id["<PAD>"], self.unit2id["<UNK>"]
        self.feat_funcs = config["feat_funcs"]
        self.feat_dim = config["feat_dim"]
        self.use_mwt = config["use_mwt"]
        self.invtemp = float(config["hier_invtemp"])
        self.skip_newline = config["skip_newline"]
        self.batch_size = config.get("batch_size") or 32
        self.window = config["num_dict_feat"] if config.get("use_dictionary") else 0
        self.words, self.prefixes, self.suffixes = set(), set(), set()
        for entry in (assets.get("lexicon", []) if self.window else []):
            if len(entry) < 2:
                continue
            self.words.add(entry)
            for k in range(1, len(entry)):
                self.prefixes.add(entry[:k])
                self.suffixes.add(entry[-k:])

        hidden = config["hidden_dim"]
        self.embedding = nn.Embedding.from_pretrained(weights["embeddings.weight"], padding_idx=self.pad_id)
        self.rnn = self._lstm(weights, "rnn.", config["emb_dim"] + self.feat_dim, hidden)
        self.rnn2 = self._lstm(weights, "rnn2.", 2 * hidden, hidden)
        self.heads = {name: weights[name + ".weight"] for name in ("tok_clf", "sent_clf", "tok_clf2", "sent_clf2")}
        self.biases = {name: weights[name + ".bias"] for name in ("tok_clf", "sent_clf")}
        if self.use_mwt:
            self.heads.update(mwt_clf=weights["mwt_clf.weight"], mwt_clf2=weights["mwt_clf2.weight"])
            self.biases["mwt_clf"] = weights["mwt_clf.bias"]

    @staticmethod
    def _lstm(weights, prefix, input_size, hidden):
        lstm = nn.LSTM(input_size, hidden, num_layers=1, bidirectional=True, batch_first=True)
        with torch.no_grad():
            for name, parameter in lstm.named_parameters():
                parameter.copy_(weights[prefix + name])
        return lstm.eval()

    # ---- features

    def features(self, paragraph) -> list[list[float]]:
        n = len(paragraph)
        basic = [name for name in self.feat_funcs if name in ("space_before", "capitalized", "numeric")]
        patterns = [name for name in PATTERNS if name in self.feat_funcs]
        masks = [unit_mask(paragraph, COMPILED[name]) for name in patterns]
        rows = []
        for i, (ch, cp, _) in enumerate(paragraph):
            row = []
            for name in basic:
                if name == "space_before":
                    row.append(float(cp == 0x20))
                elif name == "capitalized":
                    row.append(float(ch.isupper()))
                else:
                    row.append(float(ch.isdecimal()))
            if "end_of_para" in self.feat_funcs:
                row.append(float(i == n - 1))
            if "start_of_para" in self.feat_funcs:
                row.append(float(i == 0))
            row.extend(mask[i] for mask in masks)
            row.extend(self._dictionary(paragraph, i))
            rows.append(row)
        assert all(len(row) == self.feat_dim for row in rows), "feature width differs from feat_dim"
        return rows

    def _dictionary(self, paragraph, i) -> list[float]:
        k_max = self.window
        forward, backward = [0.0] * k_max, [0.0] * k_max
        fwd = bwd = paragraph[i][0]
        fwd_open = bwd_open = True
        for k in range(1, k_max + 1):
            if fwd_open and i + k < len(paragraph):
                fwd += paragraph[i + k][0].lower()
                forward[k - 1] = float(fwd in self.words)
                fwd_open = fwd in self.prefixes
            if bwd_open and k <= i:
                bwd = paragraph[i - k][0].lower() + bwd
                backward[k - 1] = float(bwd in self.words)
                bwd_open = bwd in self.suffixes
            if not fwd_open and not bwd_open:
                break
        return forward + backward

    def ids(self, paragraph) -> list[int]:
        return [self.unit2id.get(ch, self.unk_id) for ch, _, _ in paragraph]

    # ---- network

    def _network(self, ids, feats, lengths=None) -> torch.Tensor:
        """Arg-max labels [B, L] of padded ids [B, L] and features [B, L, F]."""
        x = torch.cat([self.embedding(ids), feats], dim=2)

        def run(lstm, inputs):
            if lengths is None:
                return lstm(inputs)[0]
            packed = pack_padded_sequence(inputs, lengths, batch_first=True)
            return pad_packed_sequence(lstm(packed)[0], batch_first=True, total_length=inputs.shape[1])[0]

        out = run(self.rnn, x)
        tok = nn.functional.linear(out, self.heads["tok_clf"], self.biases["tok_clf"])
        sent = nn.functional.linear(out, self.heads["sent_clf"], self.biases["sent_clf"])
        if self.use_mwt:
            mwt = nn.functional.linear(out, self.heads["mwt_clf"], self.biases["mwt_clf"])
        gated = out * (1 - torch.sigmoid(-tok * self.invtemp)) if self.invtemp > 0 else out
        out2 = run(self.rnn2, gated)
        tok = tok + nn.functional.linear(out2, self.heads["tok_clf2"])
        sent = sent + nn.functional.linear(out2, self.heads["sent_clf2"])
        ls = nn.functional.logsigmoid
        if self.use_mwt:
            mwt = mwt + nn.functional.linear(out2, self.heads["mwt_clf2"])
            scores = [ls(-tok), ls(tok) + ls(-sent) + ls(-mwt), ls(tok) + ls(sent) + ls(-mwt),
                      ls(tok) + ls(-sent) + ls(mwt), ls(tok) + ls(sent) + ls(mwt)]
        else:
            scores = [ls(-tok), ls(tok) + ls(-sent), ls(tok) + ls(sent)]
        return torch.cat(scores, dim=2).argmax(dim=2)

    @torch.inference_mode()
    def predict_paragraph(self, paragraph) -> list[int]:
        if not paragraph:
            return []
        ids = torch.tensor(self.ids(paragraph), dtype=torch.int64)
        feats = torch.tensor(self.features(paragraph), dtype=torch.float32).reshape(len(paragraph), self.feat_dim)
        labels, t, n = [], 0, len(paragraph)
        while t < n:
            length = min(n - t, WINDOW)
            window = self._network(ids[None, t:t + length], feats[None, t:t + length])[0].tolist()
            if t + WINDOW < n:  # cut after the last sentence end, so the next window starts a sentence
                ends = [j for j, label in enumerate(window) if label in (2, 4)]
                cut = ends[-1] + 1 if ends else length
                labels += window[:cut]
                t += cut
            else:
                labels += window
                t += length
        return self._finish(paragraph, labels)

    @torch.inference_mode()
    def predict_batch(self, paragraphs) -> list[list[int]]:
        if not paragraphs:
            return []
        order = sorted(range(len(paragraphs)), key=lambda k: -len(paragraphs[k]))  # stable
        width = len(paragraphs[order[0]])
        ids = torch.full((len(order), width), self.pad_id, dtype=torch.int64)
        feats = torch.zeros((len(order), width, self.feat_dim), dtype=torch.float32)
        for row, k in enumerate(order):
            n = len(paragraphs[k])
            ids[row, :n] = torch.tensor(self.ids(paragraphs[k]), dtype=torch.int64)
            feats[row, :n] = torch.tensor(self.features(paragraphs[k]), dtype=torch.float32).reshape(n, -1)
        lengths = torch.tensor([len(paragraphs[k]) for k in order], dtype=torch.int64)
        labels = self._network(ids, feats, lengths)
        results = [None] * len(paragraphs)
        for row, k in enumerate(order):
            results[k] = self._finish(paragraphs[k], labels[row, :len(paragraphs[k])].tolist())
        return results

    def _finish(self, paragraph, labels) -> list[int]:
        labels[-1] = {0: 2, 1: 2, 3: 4}.get(labels[-1], labels[-1])  # a paragraph ends a sentence
        data = "".join(ch for ch, _, _ in paragraph)
        if "@" in data or "." in data:
            marks = unit_mask(paragraph, COMPILED_ADDRESS)
            i = 0
            while i < len(marks):
                if not marks[i]:
                    i += 1
                    continue
                j = i
                while j < len(marks) and marks[j]:
                    j += 1
                labels[i:j - 1] = [0] * (j - 1 - i)
                if labels[j - 1] == 0:
                    labels[j - 1] = 1
                i = j
        return labels

    # ---- decoding

    def decode(self, text, paragraphs, labels) -> list[list[dict]]:
        """Sentences of tokens {text, start_char, end_char, misc, spaces_before, spaces_after}."""
        sentences = []
        colon_rule = self.config["shorthand"] == "la_ittb"
        no_spaces = self.config["lang"][:2] in ("zh", "ja", "ko")
        for paragraph, paragraph_labels in zip(paragraphs, labels):
            sentence, buffer, j = [], "", 0
            for l, (ch, cp, _) in enumerate(paragraph):
                buffer += ch
                label = 2 if colon_rule and cp in (0x3A, 0x3B) else paragraph_labels[l]
                if label == 0:
                    continue
                while j <= l and paragraph[j][1] == 0x20:
                    j += 1
                if j > l:  # only spaces
                    buffer, j = "", l + 1
                    continue
                last = l
                while last > j and paragraph[last][1] == 0x20:
                    last -= 1
                token = buffer.lstrip(" ")
                if no_spaces:
                    token = token.replace(" ", "")
                if l + 1 - j > WINDOW:
                    token = "<UNK>"
                sentence.append({"text": token, "start_char": paragraph[j][2], "end_char": paragraph[last][2] + 1,
                                 "misc": "MWT=Yes" if label in (3, 4) else None})
                buffer, j = "", l + 1
                if label in (2, 4):
                    sentences.append(sentence)
                    sentence = []
            if sentence:
                sentences.append(sentence)
        tokens = [token for sentence in sentences for token in sentence]
        for k, token in enumerate(tokens):
            token["spaces_before"] = text[:token["start_char"]] if k == 0 else ""
            following = tokens[k + 1]["start_char"] if k + 1 < len(tokens) else len(text)
            token["spaces_after"] = text[token["end_char"]:following]
        return sentences

    def tokenize(self, text) -> list[list[dict]]:
        paragraphs = split_paragraphs(text, self.skip_newline)
        return self.decode(text, paragraphs, [self.predict_paragraph(p) for p in paragraphs])

    def bulk_labels(self, paragraphs) -> list[list[int]]:
        """Labels of consecutive paragraphs as the batch form makes them: short ones in batches, in order."""
        labels, queue = [None] * len(paragraphs), []

        def flush():
            for k, result in zip(queue, self.predict_batch([paragraphs[k] for k in queue])):
                labels[k] = result
            queue.clear()

        for k, paragraph in enumerate(paragraphs):
            if len(paragraph) <= WINDOW:
                queue.append(k)
                if len(queue) == self.batch_size:
                    flush()
            else:
                flush()
                labels[k] = self.predict_paragraph(paragraph)
        flush()
        return labels

    def tokenize_bulk(self, texts) -> list[list[list[dict]]]:
        per_text = [split_paragraphs(text, self.skip_newline) for text in texts]
        labels = self.bulk_labels([p for paragraphs in per_text for p in paragraphs])
        results, next_label = [], 0
        for text, paragraphs in zip(texts, per_text):
            results.append(self.decode(text, paragraphs, labels[next_label:next_label + len(paragraphs)]))
            next_label += len(paragraphs)
        return results
