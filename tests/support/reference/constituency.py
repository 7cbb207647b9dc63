"""Eager PyTorch reference of the constituency parser: reads a "constituency" bundle and parses sentences.

Written to be read, not to be fast: one sentence at a time, the word encoder, two stack LSTMs stepped one
transition at a time, the scorer, the in-order legality rules and the trees they build.

    model = Constituency(bundle_dir)
    model.parse(words, tags) -> "(ROOT ...)"            # bracketed text; raises ParseError
    model.parse(words, tags, trace=record) fills record["margin"]: the smallest lead of a chosen transition's
        score over the best other legal one (inf when there never was a choice)
    model.word_vectors(words, tags) -> tensor [N + 2, hidden]

Character language model and transformer features come from encoders passed in (objects with
`encode(words) -> tensor [n, hidden]`; the transformer's `encode(words, keep_endpoints)`).
"""
from __future__ import annotations

import math

import torch
import torch.nn.functional as F

from reference.bundle_reader import read_bundle

NBSP = "\u00a0"
SHIFT, CLOSE, OPEN = "shift", "close", "open"


class ParseError(Exception):
    pass


class Tree:
    def __init__(self, label, children=()):
        self.label = label
        self.children = list(children)

    def __str__(self):
        if not self.children:
            return self.label
        return "(" + self.label + "".join(" " + str(child) for child in self.children) + ")"


class Constituency:
    def __init__(self, bundle_dir, forward_charlm=None, backward_charlm=None, transformer=None):
        _, assets, self.w = read_bundle(bundle_dir)
        config = assets["config"]
        self.hidden = config["hidden_size"]
        self.transition_hidden = config["transition_hidden_size"]
        self.tag_dim = config.get("tag_embedding_dim") or 0
        self.layers = config["num_lstm_layers"]
        self.output_count = config["num_output_layers"]
        self.boundary = config["sentence_boundary_vectors"] == "EVERYTHING"
        self.uses_xpos = assets["runtime_contract"]["tag_source"] == "xpos"
        self.unary_limit = assets["unary_limit"]
        self.root_labels = set(assets["root_labels"])
        self.transitions = assets["transitions"]
        self.delta = {}
        for k, word in enumerate(assets["delta_words"]):
            self.delta.setdefault(word, k + 2)
        self.tags = {}
        for k, tag in enumerate(assets["tags"]):
            self.tags.setdefault(tag, k + 2)
        self.vocab = assets["pretrain_vocab"]["_unit2id"]
        self.lower = bool(assets["pretrain_vocab"].get("lower", False))
        self.forward_charlm = forward_charlm
        self.backward_charlm = backward_charlm
        self.transformer = transformer if config.get("bert_model") is not None else None

    # ---- word encoder

    def _form(self, word):
        return (word.lower() if self.lower else word).replace(" ", NBSP)

    def pretrained_id(self, word):
        first = self.vocab.get(self._form(word))
        if first is not None and first != 1:
            return first
        return self.vocab.get(self._form(word.lower()), 1)

    def _lstm_weights(self, prefix, bidirectional):
        flat = []
        for layer in range(self.layers):
            for suffix in ("", "_reverse") if bidirectional else ("",):
                flat += [self.w[f"{prefix}{name}_l{layer}{suffix}"]
                         for name in ("weight_ih", "weight_hh", "bias_ih", "bias_hh")]
        return flat

    @torch.inference_mode()
    def word_vectors(self, words, tags):
        w = self.w
        pieces = [F.embedding(torch.tensor([self.pretrained_id(x) for x in words]), w["embedding.weight"]),
                  F.embedding(torch.tensor([self.delta.get(x, 1) for x in words]), w["delta_embedding.weight"])]
        if self.tag_dim > 0:
            pieces.append(F.embedding(torch.tensor([self.tags.get(t, 1) for t in tags]), w["tag_embedding.weight"]))
        for model in (self.forward_charlm, self.backward_charlm):
            if model is not None:
                pieces.append(model.encode(words).to(pieces[0].dtype))
        x = torch.cat(pieces, dim=1)
        if self.boundary:
            x = torch.cat([w["word_start_embedding"].reshape(1, -1), x, w["word_end_embedding"].reshape(1, -1)])
        if self.transformer is not None:
            x = torch.cat([x, self.transformer.encode(words, self.boundary).to(x.dtype)], dim=1)
        zeros = torch.zeros(2 * self.layers, 1, self.hidden, dtype=x.dtype)
        out = torch.lstm(x.unsqueeze(1), (zeros, zeros), self._lstm_weights("word_lstm.", True), True, self.layers,
                         0.0, False, True, False)[0].squeeze(1)
        y = F.relu(F.linear(out, w["word_to_constituent.weight"], w["word_to_constituent.bias"]))
        if self.boundary:
            return y
        zero = torch.zeros(1, self.hidden, dtype=y.dtype)
        return torch.cat([zero, y, zero])

    # ---- stacks: entries are dicts {tree, vector, labels, dummy, h, c, out}

    def _step(self, top, vector, prefix, hidden):
        out, h, c = torch.lstm(vector.reshape(1, 1, -1), (top["h"].unsqueeze(1), top["c"].unsqueeze(1)),
                               self._lstm_weights(prefix, False), True, self.layers, 0.0, False, False, False)
        return {"h": h.squeeze(1), "c": c.squeeze(1), "out": out[0, 0]}

    def _start(self, prefix, hidden, start):
        zeros = torch.zeros(self.layers, hidden, dtype=self.w["embedding.weight"].dtype)
        bottom = {"h": zeros, "c": zeros, "out": zeros[-1]}
        if self.boundary:
            bottom = self._step(bottom, self.w[start], prefix, hidden)
        return bottom

    def _too_unary(self, tree):
        if self.unary_limit < 0:
            return True
        steps = 0
        while len(tree.children) == 1:
            tree = tree.children[0]
            steps += 1
            if steps > self.unary_limit:
                return True
        return False

    def _legal(self, t, n, i, o, stack, previous):
        kind = self.transitions[t]["kind"]
        top = stack[-1]
        if kind == SHIFT:
            return i < n and (o != 0 or len(stack) == 1)
        if kind == OPEN:
            if o > n + 10 or len(stack) == 1 or previous == OPEN:
                return False
            if self.transitions[t]["labels"][0] in self.root_labels:
                return o == 0 and i == n
            if o == 0 and i < n:
                return True
            return not (top.get("tree") is not None and self._too_unary(top["tree"]))
        if o <= 0:
            return False
        if o != 1 or previous != OPEN or i == n:
            return True
        if len(stack) <= 2:
            return False
        left = stack[-2]
        return not (left.get("tree") is not None and self._too_unary(left["tree"]))

    @torch.inference_mode()
    def parse(self, words, tags, trace=None):
        if not words:
            raise ParseError("constituency parser cannot parse an empty sentence")
        if len(tags) != len(words):
            raise ParseError("constituency words and tags have different lengths")
        w = self.w
        n = len(words)
        vectors = self.word_vectors(words, tags)
        preterminals = [Tree(tag, [Tree(word)]) for word, tag in zip(words, tags)]
        transitions = [self._start("transition_stack.lstm.", self.transition_hidden, "transition_stack.start_embedding")]
        stack = [self._start("constituent_stack.lstm.", self.hidden, "constituent_stack.start_embedding")]
        i = o = count = 0
        previous = None
        margin = math.inf
        while True:
            top = stack[-1]
            if i == n and len(stack) == 2 and top.get("tree") is not None and top["tree"].label in self.root_labels:
                if trace is not None:
                    trace["margin"] = margin
                return str(top["tree"])
            x = torch.cat([vectors[i + 1], transitions[-1]["out"], top["out"]])
            for k in range(self.output_count):
                x = F.linear(F.relu(x), w[f"output_layers.{k}.weight"], w[f"output_layers.{k}.bias"])
            scores = x.double().tolist()
            ranked = sorted(range(len(scores)), key=lambda t: -scores[t])  # stable: lower index wins ties
            legal = [t for t in ranked if self._legal(t, n, i, o, stack, previous)]
            if not legal:
                raise ParseError("constituency parser could not find a legal transition")
            if count >= 20 * (n + 2):
                raise ParseError("constituency parser exceeded its transition limit")
            t = legal[0]
            if len(legal) > 1:
                margin = min(margin, scores[legal[0]] - scores[legal[1]])
            transition = self.transitions[t]
            kind = transition["kind"]
            if kind == SHIFT:
                item = {"tree": preterminals[i], "vector": vectors[i + 1]}
                i += 1
            elif kind == OPEN:
                item = {"tree": None, "vector": w["dummy_embedding.weight"][transition["open_index"]],
                        "labels": transition["labels"], "dummy": True}
                o += 1
            else:
                children = []
                while not stack[-1].get("dummy") and len(stack) > 1:
                    children.append(stack.pop())
                labels = stack.pop()["labels"]
                children.append(stack.pop())
                children.reverse()
                composed = torch.stack([child["vector"] for child in children]).max(dim=0).values
                composed = F.relu(F.linear(composed, w["reduce_linear.weight"], w["reduce_linear.bias"]))
                node = Tree(labels[-1], [child["tree"] for child in children])
                for label in reversed(labels[:-1]):
                    node = Tree(label, [node])
                item = {"tree": node, "vector": composed}
                o -= 1
            entry = self._step(stack[-1], item["vector"], "constituent_stack.lstm.", self.hidden)
            entry.update(item)
            stack.append(entry)
            transitions.append(self._step(transitions[-1], w["transition_embedding.weight"][t],
                                          "transition_stack.lstm.", self.transition_hidden))
            previous = kind
            count += 1

    def parse_many(self, sentences, tags):
        return [self.parse(words, labels) for words, labels in zip(sentences, tags)]
