"""Eager PyTorch reference of the part-of-speech tagger: reads a "pos" bundle and tags word lists.

Written to be read: word, pretrained and character inputs (the character LSTM run word by word), stacked
highway LSTM layers, the UPOS classifier, and XPOS and feature biaffine classifiers over the predicted
UPOS embedding; the batch form pads and packs length-sorted batches.

    model = POSTagger(bundle_dir)
    model.tag(words) -> [(upos, xpos, feats), ...]        # "_" for no value
    model.tag_many([words, ...]) -> [[...], ...]           # batched as the engine batches
    model.encode(words) -> tensor [n, 2H]
"""
from __future__ import annotations

import torch
import torch.nn.functional as F

from .tagger_common import highway_layer, length_batches, load_bundle, lower, normalise_run, unit_id


class POSTagger:
    def __init__(self, bundle_dir, charlm=None, transformer=None):
        self.manifest, assets, self.w = load_bundle(bundle_dir)
        assert self.manifest["processor"] == "pos"
        config = assets["config"]
        self.layers = config["num_layers"]
        self.batch_size = config.get("batch_size") or 250
        self.max_tokens = config.get("batch_maximum_tokens") or 5000
        self.charlm = bool(config.get("charlm"))
        self.charlm_transform = (config.get("charlm_transform_dim") or 0) > 0
        self.transformer = transformer if config.get("bert_model") is not None else None
        # Character-LM encoders (forward, backward) come from outside: callables words -> [n, hidden].
        self.charlm_models = charlm
        vocab = assets["vocab"]
        self.word_vocab = vocab["word"]["_unit2id"]
        self.word_lower = vocab["word"].get("lower", False)
        self.char_vocab = vocab["char"]["_unit2id"]
        self.pretrain_vocab = assets["pretrain_vocab"]["_unit2id"]
        self.upos = vocab["upos"]["_id2unit"]
        self.composite = vocab["_key2class"]["xpos"] == "XPOSVocab"
        if self.composite:
            components = vocab["xpos"]["_id2unit"]
            self.xpos_components = [components[key] for key in sorted(components, key=int)]
            self.xpos_sep = vocab["xpos"]["sep"]
        else:
            self.xpos = vocab["xpos"]["_id2unit"]
            self.xpos_ignore = len(vocab["xpos"].get("ignore", [])) > 0
        self.features = sorted(vocab["feats"]["_id2unit"].items(), key=lambda item: item[0].encode("utf-8"))

    # ---- inputs

    def char_vector(self, word):
        if not word:
            raise ValueError("POS cannot encode an empty word")
        w = self.w
        ids = torch.tensor([[unit_id(self.char_vocab, ch) for ch in word]])
        e = F.embedding(ids, w["charmodel.char_emb.weight"])
        h0, c0 = w["charmodel.charlstm_h_init"], w["charmodel.charlstm_c_init"]
        params = [w["charmodel.charlstm.lstm." + name] for name in
                  ("weight_ih_l0", "weight_hh_l0", "bias_ih_l0", "bias_hh_l0")]
        out, _, _ = torch._VF.lstm(e, (h0, c0), params, True, 1, 0.0, False, False, True)
        attention = torch.sigmoid(F.linear(out, w["charmodel.char_attn.weight"]))
        return (out * attention).sum(1)[0]

    def sentence_inputs(self, words):
        w = self.w
        normal = [normalise_run(word) for word in words]
        word_ids = torch.tensor([unit_id(self.word_vocab, lower(t) if self.word_lower else t) for t in normal])
        pretrain_ids = torch.tensor([unit_id(self.pretrain_vocab, lower(t).replace(" ", "\u00a0")) for t in normal])
        parts = [F.embedding(word_ids, w["word_emb.weight"]),
                 F.linear(F.embedding(pretrain_ids, w["pretrained_emb.weight"]), w["trans_pretrained.weight"])]
        if self.charlm:
            forward, backward = self.charlm_models[0](words), self.charlm_models[1](words)
            if self.charlm_transform:
                forward = F.linear(forward, w["charmodel_forward_transform.weight"])
                backward = F.linear(backward, w["charmodel_backward_transform.weight"])
            parts += [forward, backward]
        else:
            chars = torch.stack([self.char_vector(t) for t in normal])
            parts.append(F.linear(chars, w["trans_char.weight"]))
        if self.transformer is not None:
            parts.append(self.transformer(words))
        return torch.cat(parts, 1).unsqueeze(0)

    def layer_args(self, i):
        h0 = self.w["taggerlstm_h_init"][2 * i:2 * i + 2]
        c0 = self.w["taggerlstm_c_init"][2 * i:2 * i + 2]
        return (f"taggerlstm.lstm.{i}.lstm.", f"taggerlstm.highway.{i}", f"taggerlstm.gate.{i}", h0, c0)

    def encode(self, words):
        with torch.no_grad():
            x = self.sentence_inputs(words)
            for i in range(self.layers):
                x = highway_layer(x, self.w, *self.layer_args(i))
            return x[0]

    # ---- classifiers

    def biaffine(self, a, b, prefix):
        ones = torch.ones(a.shape[0], 1, dtype=a.dtype)
        return F.bilinear(torch.cat([a, ones], 1), torch.cat([b, ones], 1), self.w[prefix + ".weight"],
                          self.w[prefix + ".bias"])

    def tag_encoded(self, h):
        w = self.w
        upos = F.linear(F.relu(F.linear(h, w["upos_hid.weight"], w["upos_hid.bias"])), w["upos_clf.weight"],
                        w["upos_clf.bias"]).argmax(1)
        e = F.embedding(upos, w["upos_emb.weight"])
        xh = F.relu(F.linear(h, w["xpos_hid.weight"], w["xpos_hid.bias"]))
        fh = F.relu(F.linear(h, w["ufeats_hid.weight"], w["ufeats_hid.bias"]))
        if self.composite:
            xpos = [self.biaffine(xh, e, f"xpos_clf.{k}.W_bilin").argmax(1) for k in range(len(self.xpos_components))]
        else:
            xpos = self.biaffine(xh, e, "xpos_clf.W_bilin").argmax(1)
        feats = [self.biaffine(fh, e, f"ufeats_clf.{f}.W_bilin").argmax(1) for f in range(len(self.features))]
        tags = []
        for r in range(h.shape[0]):
            u = int(upos[r])
            if not 0 <= u < len(self.upos):
                raise ValueError("POS classifier produced an invalid id")
            if self.composite:
                pieces = []
                for k, values in enumerate(self.xpos_components):
                    x = int(xpos[k][r])
                    if x == 2:
                        continue
                    if not 0 <= x < len(values):
                        raise ValueError("composite XPOS classifier produced an invalid id")
                    pieces.append(values[x])
                xp = self.xpos_sep.join(pieces) or "_"
            else:
                x = int(xpos[r])
                if not 0 <= x < len(self.xpos):
                    raise ValueError("XPOS classifier produced an invalid id")
                xp = "_" if x == 2 and self.xpos_ignore else self.xpos[x]
            pieces = []
            for f, (name, values) in enumerate(self.features):
                x = int(feats[f][r])
                if x == 2:
                    continue
                if not 0 <= x < len(values):
                    raise ValueError("feature classifier produced an invalid id")
                pieces.append(f"{name}={values[x]}")
            tags.append((self.upos[u], xp, "|".join(pieces) or "_"))
        return tags

    def tag(self, words):
        if not words:
            return []
        with torch.no_grad():
            return self.tag_encoded(self.encode(words))

    # ---- batches

    def encode_many(self, sentences):
        with torch.no_grad():
            inputs = [self.sentence_inputs(s)[0] if s else None for s in sentences]
            lengths = [len(s) for s in sentences]
            encoded = [None] * len(sentences)
            for batch in length_batches(lengths, self.batch_size, self.max_tokens):
                sizes = [lengths[i] for i in batch]
                x = torch.zeros(len(batch), sizes[0], inputs[batch[0]].shape[1], dtype=inputs[batch[0]].dtype)
                for j, i in enumerate(batch):
                    x[j, :sizes[j]] = inputs[i]
                for layer in range(self.layers):
                    x = highway_layer(x, self.w, *self.layer_args(layer), lengths=sizes)
                for j, i in enumerate(batch):
                    encoded[i] = x[j, :sizes[j]]
            return encoded

    def tag_many(self, sentences):
        encoded = self.encode_many(sentences)
        lengths = [len(s) for s in sentences]
        tags = [[] for _ in sentences]
        with torch.no_grad():
            for batch in length_batches(lengths, self.batch_size, self.max_tokens):
                flat = self.tag_encoded(torch.cat([encoded[i] for i in batch], 0))
                start = 0
                for i in batch:
                    tags[i] = flat[start:start + lengths[i]]
                    start += lengths[i]
        return tags
