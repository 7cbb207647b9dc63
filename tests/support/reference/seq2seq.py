"""Eager PyTorch reference of the character encoder-decoder, the lemmatizer and the multi-word-token expander.

Written to be read, not to be fast: the bidirectional encoder, the decoder cell with soft attention, the copy
mechanism, the edit classifier, greedy decoding (one word, or length-sorted batches) and beam search; the
lemmatizer's dictionaries and corrections; the expander's dictionary rules, its boundary classifier and its
cleaning of decoded expansions; and the rebuilding of tokenizer output into words.

    model = Seq2Seq(bundle_dir)
    model.predict(text, tag=None, beam=None, forbid_unk=False) -> Prediction(text, edit, margin)
    model.predict_many(texts, tags, beam=None, forbid_unk=False) -> [Prediction, ...]
    Lemmatizer(bundle_dir).lemmatize(word, upos) / .lemmatize_many(words, tags)
    Expander(bundle_dir).expand(token)
    expand_sentences(sentences, expander) -> [[word dict, ...], ...]

Every prediction carries `margin`, the smallest gap met between a choice and the runner-up (arg-max steps,
the beam's cut and its best hypothesis, the edit class): a word with a tiny margin may legitimately decode
otherwise under another summation order, so tests leave such words out.
"""
from __future__ import annotations

import dataclasses

import torch
from torch import nn
from torch.nn import functional as F
from torch.nn.utils.rnn import pack_padded_sequence, pad_packed_sequence

from reference.bundle_reader import read_bundle

PAD, UNK, SOS, EOS = 0, 1, 2, 3
SPECIAL_UNITS = ["<PAD>", "<UNK>", "<SOS>", "<EOS>"]
MASKED = -1e12
COPY_FLOOR = 1e-12


@dataclasses.dataclass
class Prediction:
    text: str
    edit: int | None
    margin: float
    length: int  # units decoded, before they are written out


@dataclasses.dataclass
class Source:
    ids: list
    oov: list


def _gap(row: torch.Tensor) -> float:
    """Largest minus second-largest value of a 1-D tensor (infinite for a single entry)."""
    if row.numel() < 2:
        return float("inf")
    top = torch.topk(row.double(), 2).values
    return float(top[0] - top[1])


class Seq2Seq:
    def __init__(self, bundle_dir):
        _, assets, weights = read_bundle(bundle_dir)
        config, vocab = assets["config"], assets["vocab"]
        chars = vocab.get("char", vocab)
        self.id2unit = chars["_id2unit"]
        self.unit2id = chars["_unit2id"]
        self.pos_unit2id = vocab["pos"]["_unit2id"] if "pos" in vocab else None

        def integer(key, default):
            value = config.get(key)
            return default if value is None else value

        self.vocab_size = integer("vocab_size", 0)
        self.hidden_dim = integer("hidden_dim", 0)
        self.num_layers = integer("num_layers", 0)
        self.max_dec_len = integer("max_dec_len", 0)
        self.beam_size = integer("beam_size", 1)
        self.batch_size = integer("batch_size", 50)
        self.use_pos = bool(config.get("pos"))
        self.use_edit = bool(config.get("edit"))
        self.use_copy = bool(config.get("copy"))
        self.extended_ended = 0  # beam steps that extended an ended hypothesis other than the best
        assert config["attn_type"] == "soft" and not config.get("charlm")
        assert self.id2unit[:4] == SPECIAL_UNITS and len(self.id2unit) == self.vocab_size

        w = weights
        self.embedding = w["embedding.weight"]
        dtype = self.embedding.dtype
        emb_dim, half = self.embedding.shape[1], self.hidden_dim // 2
        self.encoder = nn.LSTM(emb_dim, half, self.num_layers, bidirectional=True, batch_first=True).to(dtype)
        for name, _ in self.encoder.named_parameters():
            getattr(self.encoder, name).data = w["encoder." + name]
        self.cell = nn.LSTMCell(emb_dim, self.hidden_dim).to(dtype)
        for name in ("weight_ih", "weight_hh", "bias_ih", "bias_hh"):
            getattr(self.cell, name).data = w["decoder.lstm_cell." + name]
        self.linear_in = w["decoder.attention_layer.linear_in.weight"]
        self.linear_out = w["decoder.attention_layer.linear_out.weight"]
        self.dec2vocab = (w["dec2vocab.weight"], w["dec2vocab.bias"])
        if self.use_copy:
            self.copy_gate = (w["copy_gate.weight"], w["copy_gate.bias"])
        if self.use_pos:
            self.pos_embedding = w["pos_embedding.weight"]
        if self.use_edit:
            self.edit_clf = (w["edit_clf.0.weight"], w["edit_clf.0.bias"], w["edit_clf.2.weight"],
                             w["edit_clf.2.bias"])

    # ---- encoding

    def encode_source(self, text: str) -> Source:
        ids, oov = [SOS], []
        for ch in text:
            if ch in self.unit2id:
                ids.append(self.unit2id[ch])
            else:
                if ch not in oov:
                    oov.append(ch)
                ids.append(self.vocab_size + oov.index(ch))
        ids.append(EOS)
        return Source(ids, oov)

    def _tag_id(self, tag):
        if tag is None:
            raise ValueError("this seq2seq bundle requires a POS tag")
        return self.pos_unit2id.get(tag, UNK)

    def _encode(self, sources, tags):
        """Memory [R, T, H], initial (h, c) [R, H], mask [R, T] or None, raw ids [R, L], row limits [R]."""
        lengths = [len(source.ids) for source in sources]
        longest = max(lengths)
        raw = torch.zeros(len(sources), longest, dtype=torch.long)
        for row, source in enumerate(sources):
            raw[row, :len(source.ids)] = torch.tensor(source.ids)
        inputs = torch.where(raw >= self.vocab_size, torch.full_like(raw, UNK), raw)
        x = F.embedding(inputs, self.embedding)
        if self.use_pos:
            tag_ids = torch.tensor([self._tag_id(tag) for tag in tags])
            x = torch.cat([F.embedding(tag_ids, self.pos_embedding).unsqueeze(1), x], 1)
            lengths = [n + 1 for n in lengths]
        if len(sources) == 1:
            memory, (h_n, c_n) = self.encoder(x)
            mask = None
        else:
            packed = pack_padded_sequence(x, torch.tensor(lengths), batch_first=True)
            out, (h_n, c_n) = self.encoder(packed)
            memory, _ = pad_packed_sequence(out, batch_first=True, total_length=x.shape[1])
            mask = torch.arange(x.shape[1]).unsqueeze(0) >= torch.tensor(lengths).unsqueeze(1)
        h = torch.cat([h_n[-1], h_n[-2]], 1)
        c = torch.cat([c_n[-1], c_n[-2]], 1)
        if self.use_copy:
            limits = [max(max(source.ids) + 1, self.vocab_size) for source in sources]
        else:
            limits = [self.vocab_size] * len(sources)
        return memory, h, c, mask, raw, limits

    def _edit_classes(self, h):
        if not self.use_edit:
            return [None] * h.shape[0], [float("inf")] * h.shape[0]
        w0, b0, w2, b2 = self.edit_clf
        logits = F.linear(F.relu(F.linear(h, w0, b0)), w2, b2)
        return [int(i) for i in torch.argmax(logits, 1)], [_gap(row) for row in logits]

    # ---- one decoder step

    def decode_step(self, tokens, h, c, memory, src, width, forbid_unk, mask=None, limits=None):
        tokens = torch.where(tokens >= self.vocab_size, torch.full_like(tokens, UNK), tokens)
        e = F.embedding(tokens, self.embedding)
        h, c = self.cell(e, (h, c))
        q = F.linear(h, self.linear_in)
        scores = torch.bmm(memory, q.unsqueeze(2)).squeeze(2)
        if mask is not None:
            scores = scores.masked_fill(mask, MASKED)
        attention = torch.softmax(scores, 1)
        context = torch.bmm(attention.unsqueeze(1), memory).squeeze(1)
        h_tilde = torch.tanh(F.linear(torch.cat([context, h], 1), self.linear_out))
        log_probs = torch.log_softmax(F.linear(h_tilde, *self.dec2vocab), -1)
        if self.use_copy:
            gate = F.linear(h_tilde, *self.copy_gate)
            copy_scores = torch.log_softmax(scores, 1)
            if self.use_pos:
                copy_scores = copy_scores[:, 1:]
            copy_scores = torch.log_softmax(copy_scores, 1)
            s = F.logsigmoid(gate) + copy_scores
            top = s.max(1, keepdim=True).values
            mass = torch.zeros(s.shape[0], width, dtype=s.dtype).scatter_add_(1, src, torch.exp(s - top))
            zero = mass == 0
            copied = (torch.log(mass.masked_fill(zero, COPY_FLOOR)) + top).masked_fill(zero, MASKED)
            generated = -torch.log(1 + torch.exp(gate))
            if width > self.vocab_size:
                extra = log_probs[:, UNK:UNK + 1].expand(-1, width - self.vocab_size)
                log_probs = torch.cat([log_probs, extra], 1)
            log_probs = torch.logsumexp(torch.stack([copied, log_probs + generated]), 0)
            if limits is not None:
                beyond = torch.arange(width).unsqueeze(0) >= torch.tensor(limits).unsqueeze(1)
                log_probs = log_probs.masked_fill(beyond, MASKED)
        if forbid_unk:
            log_probs[:, UNK] = float("-inf")
        return log_probs, h, c

    # ---- decoding

    def _greedy(self, memory, h, c, src, width, forbid_unk):
        token, out, margin = torch.tensor([SOS]), [], float("inf")
        for _ in range(self.max_dec_len):
            log_probs, h, c = self.decode_step(token, h, c, memory, src, width, forbid_unk)
            margin = min(margin, _gap(log_probs[0]))
            token = torch.argmax(log_probs, 1)
            if int(token) == EOS:
                break
            out.append(int(token))
        return out, margin

    def _beam(self, memory, h, c, src, width, forbid_unk, beam):
        hyps = [(0.0, [], h, c, SOS)]  # score, tokens, h, c, last token
        margin = float("inf")
        for _ in range(self.max_dec_len):
            k = len(hyps)
            # An ended hypothesis that is not the best goes on being extended.
            self.extended_ended += sum(1 for hyp in hyps[1:] if hyp[4] == EOS)
            tokens = torch.tensor([hyp[4] for hyp in hyps])
            hs = torch.cat([hyp[2] for hyp in hyps], 0)
            cs = torch.cat([hyp[3] for hyp in hyps], 0)
            log_probs, h_new, c_new = self.decode_step(tokens, hs, cs, memory.expand(k, -1, -1),
                                                       src.expand(k, -1), width, forbid_unk)
            columns = log_probs.shape[1]
            scores = torch.tensor([hyp[0] for hyp in hyps], dtype=torch.float64).to(log_probs.dtype)
            total = (log_probs + scores.unsqueeze(1)).reshape(-1)
            count = min(beam, total.numel())
            values, flat = torch.topk(total, min(count + 1, total.numel()))
            if values.numel() > 1:
                margin = min(margin, float(values[0].double() - values[1].double()))
            if values.numel() > count:
                margin = min(margin, float(values[count - 1].double() - values[count].double()))
            new = []
            for value, index in zip(values[:count], flat[:count]):
                parent, token = int(index) // columns, int(index) % columns
                new.append((float(value), hyps[parent][1] + [token], h_new[parent:parent + 1],
                            c_new[parent:parent + 1], token))
            hyps = new
            if hyps[0][4] == EOS:
                break
        tokens = hyps[0][1]
        if EOS in tokens:
            tokens = tokens[:tokens.index(EOS)]
        return tokens, margin

    def _greedy_batch(self, memory, h, c, src, mask, limits, forbid_unk):
        rows = memory.shape[0]
        width = max(limits)
        tokens = torch.full((rows,), SOS, dtype=torch.long)
        outputs, finished, margins = [[] for _ in range(rows)], [False] * rows, [float("inf")] * rows
        for _ in range(self.max_dec_len):
            log_probs, h, c = self.decode_step(tokens, h, c, memory, src, width, forbid_unk, mask, limits)
            tokens = torch.argmax(log_probs, 1)
            appended = False
            for row in range(rows):
                if finished[row]:
                    continue
                margins[row] = min(margins[row], _gap(log_probs[row]))
                if int(tokens[row]) == EOS:
                    finished[row] = True
                else:
                    outputs[row].append(int(tokens[row]))
                    appended = True
            if not appended:
                break
        return outputs, margins

    def output_text(self, tokens, source: Source) -> str:
        out = []
        for token in tokens:
            if 0 <= token < self.vocab_size:
                out.append(self.id2unit[token])
            elif token - self.vocab_size < len(source.oov):
                out.append(source.oov[token - self.vocab_size])
            else:
                out.append("<UNK>")
        return "".join(out)

    @torch.inference_mode()
    def predict(self, text, tag=None, beam=None, forbid_unk=False) -> Prediction:
        source = self.encode_source(text)
        memory, h, c, _, src, limits = self._encode([source], [tag])
        width = limits[0]
        (edit,), (edit_margin,) = self._edit_classes(h)
        beam = self.beam_size if beam is None else beam
        if beam <= 0:
            raise ValueError("beam size must be positive")
        if beam == 1:
            tokens, margin = self._greedy(memory, h, c, src, width, forbid_unk)
        else:
            tokens, margin = self._beam(memory, h, c, src, width, forbid_unk, beam)
        return Prediction(self.output_text(tokens, source), edit, min(margin, edit_margin), len(tokens))


    @torch.inference_mode()
    def predict_many(self, texts, tags, beam=None, forbid_unk=False) -> list:
        if len(texts) != len(tags):
            raise ValueError("seq2seq text and POS batches must have equal lengths")
        beam = self.beam_size if beam is None else beam
        if beam <= 0:
            raise ValueError("beam size must be positive")
        if beam > 1:
            return [self.predict(text, tag, beam, forbid_unk) for text, tag in zip(texts, tags)]
        sources = [self.encode_source(text) for text in texts]
        order = sorted(range(len(texts)), key=lambda i: -len(sources[i].ids))  # stable
        results = [None] * len(texts)
        for begin in range(0, len(order), self.batch_size):
            run = order[begin:begin + self.batch_size]
            batch = [sources[i] for i in run]
            memory, h, c, mask, src, limits = self._encode(batch, [tags[i] for i in run])
            if mask is None:  # a run of one word is encoded as a batch all the same
                mask = torch.zeros(1, memory.shape[1], dtype=torch.bool)
            edits, edit_margins = self._edit_classes(h)
            outputs, margins = self._greedy_batch(memory, h, c, src, mask, limits, forbid_unk)
            for row, index in enumerate(run):
                results[index] = Prediction(self.output_text(outputs[row], batch[row]), edits[row],
                                            min(margins[row], edit_margins[row]), len(outputs[row]))
        return results


# ---- the lemmatizer

class Lemmatizer:
    def __init__(self, bundle_dir):
        _, assets, _ = read_bundle(bundle_dir)
        config = assets["config"]
        self.dict_only = bool(config.get("dict_only"))
        self.ensemble_dict = bool(config.get("ensemble_dict"))
        self.pos = bool(config.get("pos"))
        root_caseless = assets.get("caseless")
        self.caseless = bool(root_caseless) if root_caseless is not None else bool(config.get("caseless"))
        self.pos_dict = {key: {word: lemma for word, lemma in entries.items() if lemma is not None}
                         for key, entries in assets["pos_dict"].items()}
        self.seq2seq = None if self.dict_only else Seq2Seq(bundle_dir)

    def _settle(self, word, upos):
        """(lemma or None, key, tag key): the lemma when the dictionaries settle the word."""
        key = word.lower() if self.caseless else word
        tag = upos if upos is not None else "_"
        if self.dict_only or self.ensemble_dict:
            for entries in (self.pos_dict.get(tag), self.pos_dict.get("*")):
                if entries is not None and key in entries:
                    return entries[key] or "_", key, tag
        if self.dict_only:
            return key or "_", key, tag
        return None, key, tag

    @staticmethod
    def _correct(prediction, key):
        text = prediction.text
        if prediction.edit is not None:
            if prediction.edit == 1:
                text = key
            elif prediction.edit == 2:
                text = key.lower()
            elif prediction.edit != 0:
                raise ValueError("seq2seq returned an unknown lemma edit class")
        # A special unit inside a prediction means the model lost its way: the word itself is safer.
        if not text or any(unit in text for unit in SPECIAL_UNITS):
            text = key
        return text or "_"

    def lemmatize(self, word, upos=None):
        lemma, key, tag = self._settle(word, upos)
        if lemma is not None:
            return lemma
        return self._correct(self.seq2seq.predict(key, tag), key)

    def lemmatize_many(self, words, tags):
        """Lemmas in input order, and the margin of each word's prediction (infinite when none was made)."""
        lemmas, margins, queue = [None] * len(words), [float("inf")] * len(words), []
        for i, (word, upos) in enumerate(zip(words, tags)):
            lemma, key, tag = self._settle(word, upos)
            if lemma is not None:
                lemmas[i] = lemma
            else:
                queue.append((i, key, tag))
        if queue:
            predictions = self.seq2seq.predict_many([key for _, key, _ in queue], [tag for _, _, tag in queue])
            for (i, key, _), prediction in zip(queue, predictions):
                lemmas[i] = self._correct(prediction, key)
                margins[i] = prediction.margin
        return lemmas, margins


# ---- the multi-word-token expander

class Expander:
    def __init__(self, bundle_dir):
        _, assets, weights = read_bundle(bundle_dir)
        config = assets["config"]
        self.dict_only = config["dict_only"]
        self.ensemble_dict = config["ensemble_dict"]
        self.exact_pieces = bool(config.get("force_exact_pieces"))
        self.expansion_dict = assets["expansion_dict"]
        self.unit2id = assets["vocab"]["_unit2id"]
        self.seq2seq = None
        if not self.dict_only and not self.exact_pieces:
            self.seq2seq = Seq2Seq(bundle_dir)
        elif not self.dict_only:
            self.embedding = weights["embedding.weight"]
            layers, half = config["num_layers"], config["hidden_dim"] // 2
            self.encoder = nn.LSTM(self.embedding.shape[1], half, layers, bidirectional=True, batch_first=True)
            for name, _ in self.encoder.named_parameters():
                getattr(self.encoder, name).data = weights["encoder." + name]
            self.output_layer = [weights[f"output_layer.{k}.{part}"] for k in (0, 2) for part in ("weight", "bias")]
        self.margin = float("inf")  # smallest boundary score gap met so far

    def _dictionary(self, token):
        if token in self.expansion_dict:
            return self.expansion_dict[token]
        lower = token.lower()
        if token.isupper() and lower in self.expansion_dict:
            return self.expansion_dict[lower].upper()
        if len(token) > 0 and token[0].isupper() and token[1:].islower() and lower in self.expansion_dict:
            value = self.expansion_dict[lower]
            return value[:1].upper() + value[1:] if value else value
        return None

    @torch.inference_mode()
    def _pieces(self, token):
        ids = torch.tensor([[SOS] + [self.unit2id.get(ch, UNK) for ch in token] + [EOS]])
        out, _ = self.encoder(F.embedding(ids, self.embedding))
        w0, b0, w2, b2 = self.output_layer
        scores = F.linear(F.relu(F.linear(out, w0, b0)), w2, b2)[0]
        for j in range(1, len(token)):
            self.margin = min(self.margin, abs(float(scores[j + 1, 1] - scores[j + 1, 0])))
        text = ""
        for i, ch in enumerate(token):
            if scores[i + 1, 1] > scores[i + 1, 0]:
                text += " "
            text += ch
        return text.strip(" ")

    def expand(self, token):
        if self.dict_only or self.ensemble_dict:
            found = self._dictionary(token)
            if found is not None:
                return found
            if self.dict_only:
                return token
        if self.exact_pieces:
            return self._pieces(token)
        prediction = self.seq2seq.predict(token, None, None, True)
        self.margin = min(self.margin, prediction.margin)
        text = prediction.text
        for unit in SPECIAL_UNITS:
            text = text.replace(unit, "")
        return text if text and " " in text else token


def expand_sentences(sentences, expander):
    """The words of tokenizer output after expansion: per sentence, one (id, text, token index) per word.

    `sentences` are lists of token dicts with "text" and "misc" (one word per token, as a tokenizer makes).
    """
    result = []
    for sentence in sentences:
        words, next_id = [], 1
        for index, token in enumerate(sentence):
            items = (token.get("misc") or "").split("|")
            pieces = [token["text"]]
            if "MWT=Yes" in items:
                pieces = [piece for piece in expander.expand(token["text"]).split(" ") if piece]
                if len(pieces) < 2:
                    pieces = [token["text"]]
            for piece in pieces:
                words.append((next_id, piece, index))
                next_id += 1
        result.append(words)
    return result
