"""Eager PyTorch reference of the dependency parser: reads a "depparse" bundle and parses sentences.

Inputs per position (the root first): pretrained, word, lemma and part-of-speech embeddings (the latter
twice), the character vector (character LSTM with attention, word by word) and the optional encoders;
stacked highway LSTM layers; deep biaffine arc and relation scorers with the linearization and distance
terms; log-softmax; then single-root tree decoding, relation labels and the head-constraint repair, all on
plain Python lists.

    model = Parser(bundle_dir)
    model.parse(words) -> [(head, deprel), ...]        # words: dicts with text, lemma, upos, xpos, feats
    model.parse_many([words, ...]) -> [[...], ...]      # budgeted batches, as the engine batches
    model.scores(words) -> (arc [1, n+1, n+1], rel [1, n+1, n+1, C])
"""
from __future__ import annotations

import math

import torch
import torch.nn.functional as F

from .tagger_common import highway_layer, length_batches, load_bundle, lower, normalise_run, unit_id

INF = float("inf")
GROUPS = {"nsubj": "subj", "csubj": "subj", "nsubj:pass": "subj", "csubj:pass": "subj",
          "nsubj:outer": "subj_outer", "csubj:outer": "subj_outer", "obj": "obj"}


class DepparseError(Exception):
    pass


# ---- tree decoding

def decode_tree(S):
    n = len(S)
    if n == 0:
        raise DepparseError("cannot decode an empty score row")
    S = [list(row) for row in S]
    for i in range(n):
        S[i][i] = -INF
    S[0] = [-INF] * n
    S[0][0] = 0.0
    head = [0] * n
    for i in range(1, n):
        best = 0
        for j in range(1, n):
            if S[i][j] > S[i][best]:
                best = j
        head[i] = best

    index, low, on_stack, stack, cycles, counter = [-1] * n, [-1] * n, [False] * n, [], [], [0]
    children = [[c for c in range(n) if head[c] == v] for v in range(n)]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack[v] = True
        for c in children[v]:
            if index[c] == -1:
                visit(c)
                low[v] = min(low[v], low[c])
            elif on_stack[c]:
                low[v] = min(low[v], index[c])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack[w] = False
                component.append(w)
                if w == v:
                    break
            if len(component) >= 2:
                cycles.append(sorted(component))

    for s in range(n):
        if index[s] == -1:
            visit(s)
    if not cycles:
        return head

    cycle = cycles[-1]
    rest = [i for i in range(n) if i not in cycle]
    c, m = len(cycle), len(rest)
    w = [S[cycle[k]][head[cycle[k]]] for k in range(c)]
    total = 0.0
    for value in w:
        total += value
    enter, leave = [], []
    sub = [[0.0] * (m + 1) for _ in range(m + 1)]
    for r in range(m):
        entering = [S[cycle[k]][rest[r]] - w[k] + total for k in range(c)]
        leaving = [S[rest[r]][cycle[k]] for k in range(c)]
        e = 0
        for k in range(1, c):
            if entering[k] > entering[e]:
                e = k
        l = 0
        for k in range(1, c):
            if leaving[k] > leaving[l]:
                l = k
        enter.append(e)
        leave.append(l)
        for q in range(m):
            sub[r][q] = S[rest[r]][rest[q]]
        sub[r][m] = leaving[l]
        sub[m][r] = entering[e]
    tree = decode_tree(sub)
    new = [-1] * n
    for r in range(m):
        new[rest[r]] = rest[tree[r]] if tree[r] < m else cycle[leave[r]]
    for k in range(c):
        new[cycle[k]] = head[cycle[k]]
    t = tree[m]
    new[cycle[enter[t]]] = rest[t]
    return new


def decode_single_root(S):
    finite = [x for row in S for x in row if abs(x) <= 1.7976931348623157e308]
    if not finite:
        raise DepparseError("dependency scores contain no finite value")
    n = len(S)
    penalty = float(n) * min(finite)
    S = [list(row) for row in S]
    for i in range(n):
        S[i][0] += penalty
    heads = decode_tree(S)
    if sum(1 for i in range(1, n) if heads[i] == 0) != 1:
        raise DepparseError("single-root dependency decoding did not produce one root")
    return heads


# ---- relation labels and the head constraint

def _best(R, d, h, groups, banned):
    scores = R[d][h]
    if not scores:
        raise DepparseError("head constraints excluded every dependency relation")
    best, chosen = -INF, 0
    for c, score in enumerate(scores):
        if groups[c] is not None and groups[c] in banned:
            continue
        if score > best:
            best, chosen = score, c
    if not math.isfinite(best):
        raise DepparseError("head constraints excluded every dependency relation")
    return chosen, best


def labels_for_tree(heads, R, groups, bans):
    return [_best(R, i, heads[i], groups, bans.get((i, heads[i]), set()))[0] for i in range(1, len(heads))]


def find_violations(heads, labels, groups):
    found = []
    for i in range(1, len(heads)):
        group = groups[labels[i - 1]]
        if group is None:
            continue
        for entry in found:
            if entry[0] == heads[i] and entry[1] == group:
                entry[2].append(i)
                break
        else:
            found.append((heads[i], group, [i]))
    return [entry for entry in found if len(entry[2]) >= 2]


def resolve_head_constraints(A, R, heads, groups):
    n = len(A)
    bans = {}
    labels = labels_for_tree(heads, R, groups, bans)
    for _ in range(5):
        violations = find_violations(heads, labels, groups)
        if not violations:
            break
        head, group, dependents = violations[0]

        def banned(d, l):
            extra = {group} if l == head else set()
            return bans.get((d, l), set()) | extra

        kept = None
        for q in range(len(dependents)):
            M = [list(row) for row in A]
            others = [d for k, d in enumerate(dependents) if k != q]
            for d in others:
                for l in range(n):
                    M[d][l] = A[d][l] + _best(R, d, l, groups, banned(d, l))[1]
            tree = decode_single_root(M)
            tree_labels = labels_for_tree(tree, R, groups, bans)
            for d in others:
                if tree[d] == head:
                    tree_labels[d - 1] = _best(R, d, head, groups, banned(d, head))[0]
            total = 0.0
            for i in range(1, n):
                total += R[i][tree[i]][tree_labels[i - 1]] + A[i][tree[i]]
            if kept is None or total > kept[0]:
                kept = (total, q, tree, tree_labels)
        _, q, heads, labels = kept
        for k, d in enumerate(dependents):
            if k != q:
                bans.setdefault((d, head), set()).add(group)
    return heads, labels


# ---- the model

class Parser:
    def __init__(self, bundle_dir, charlm=None, transformer=None):
        self.manifest, assets, self.w = load_bundle(bundle_dir)
        assert self.manifest["processor"] == "depparse"
        config = assets["config"]
        self.layers = config["num_layers"]
        self.batch_size = config.get("batch_size") or 5000
        self.linearization = bool(config.get("linearization"))
        self.distance = bool(config.get("distance"))
        self.charlm = bool(config.get("charlm"))
        self.charlm_models = charlm
        self.transformer = transformer if config.get("bert_model") is not None else None
        vocab = assets["vocab"]
        self.word_vocab, self.word_lower = vocab["word"]["_unit2id"], vocab["word"].get("lower", False)
        self.lemma_vocab, self.lemma_lower = vocab["lemma"]["_unit2id"], vocab["lemma"].get("lower", False)
        self.char_vocab = vocab["char"]["_unit2id"]
        self.upos_vocab = vocab["upos"]["_unit2id"]
        self.composite = vocab["_key2class"]["xpos"] == "XPOSVocab"
        if self.composite:
            components = vocab["xpos"]["_unit2id"]
            self.xpos_components = [components[key] for key in sorted(components, key=int)]
            self.xpos_sep = vocab["xpos"]["sep"]
        else:
            self.xpos_vocab = vocab["xpos"]["_unit2id"]
            self.xpos_ignore = len(vocab["xpos"].get("ignore", [])) > 0
        self.pretrain_vocab = assets["pretrain_vocab"]["_unit2id"]
        self.deprels = vocab["deprel"]["_id2unit"]
        self.groups = [GROUPS.get(label) for label in self.deprels[4:]]

    # ---- inputs

    def char_vector(self, ids):
        if not ids:
            raise DepparseError("depparse cannot encode an empty word")
        w = self.w
        e = F.embedding(torch.tensor([ids]), w["charmodel.char_emb.weight"])
        params = [w["charmodel.charlstm.lstm." + name] for name in
                  ("weight_ih_l0", "weight_hh_l0", "bias_ih_l0", "bias_hh_l0")]
        out, _, _ = torch._VF.lstm(e, (w["charmodel.charlstm_h_init"], w["charmodel.charlstm_c_init"]), params,
                                   True, 1, 0.0, False, False, True)
        attention = torch.sigmoid(F.linear(out, w["charmodel.char_attn.weight"]))
        return (out * attention).sum(1)[0]

    def xpos_ids(self, tag):
        if not self.composite:
            if tag == "_" and self.xpos_ignore:
                return [2]
            return [unit_id(self.xpos_vocab, tag)]
        if tag == "_":
            parts = []
        elif self.xpos_sep:
            parts = tag.split(self.xpos_sep)
        else:
            parts = list(tag)
        return [unit_id(vocab, parts[k]) if k < len(parts) else 2 for k, vocab in enumerate(self.xpos_components)]

    def sentence_inputs(self, words):
        w = self.w
        word_ids, lemma_ids, upos_ids, pretrain_ids = [3], [3], [3], [3]
        xpos_ids = [[3] * (len(self.xpos_components) if self.composite else 1)]
        chars = [] if self.charlm else [self.char_vector([3])]
        for word in words:
            text = normalise_run(word["text"])
            word_ids.append(unit_id(self.word_vocab, lower(text) if self.word_lower else text))
            lemma = word.get("lemma") or "_"
            lemma_ids.append(unit_id(self.lemma_vocab, lower(lemma) if self.lemma_lower else lemma))
            upos_ids.append(unit_id(self.upos_vocab, word.get("upos") or "_"))
            xpos_ids.append(self.xpos_ids(word.get("xpos") or "_"))
            pretrain_ids.append(unit_id(self.pretrain_vocab, lower(text).replace(" ", "\u00a0")))
            if not self.charlm:
                chars.append(self.char_vector([unit_id(self.char_vocab, ch) for ch in text]))
        pretrained = F.linear(F.embedding(torch.tensor(pretrain_ids), w["pretrained_emb.weight"]),
                              w["trans_pretrained.weight"])
        pos = F.embedding(torch.tensor(upos_ids), w["upos_emb.weight"])
        if self.composite:
            for k in range(len(self.xpos_components)):
                pos = pos + F.embedding(torch.tensor([ids[k] for ids in xpos_ids]), w[f"xpos_emb.{k}.weight"])
        else:
            pos = pos + F.embedding(torch.tensor([ids[0] for ids in xpos_ids]), w["xpos_emb.weight"])
        parts = [pretrained, F.embedding(torch.tensor(word_ids), w["word_emb.weight"]),
                 F.embedding(torch.tensor(lemma_ids), w["lemma_emb.weight"]), pos, pos]
        if self.charlm:
            texts = ["\n"] + [word["text"] for word in words]
            parts += [self.charlm_models[0](texts), self.charlm_models[1](texts)]
        else:
            parts.append(F.linear(torch.stack(chars), w["trans_char.weight"]))
        if self.transformer is not None:
            parts.append(self.transformer([word["text"] for word in words], True)[:-1])
        return torch.cat(parts, 1).unsqueeze(0)

    def layer_args(self, i):
        h0 = self.w["parserlstm_h_init"][2 * i:2 * i + 2]
        c0 = self.w["parserlstm_c_init"][2 * i:2 * i + 2]
        return (f"parserlstm.lstm.{i}.lstm.", f"parserlstm.highway.{i}", f"parserlstm.gate.{i}", h0, c0)

    def encode(self, words):
        x = self.sentence_inputs(words)
        for i in range(self.layers):
            x = highway_layer(x, self.w, *self.layer_args(i))
        return x

    # ---- scoring

    def deep_biaffine(self, x, prefix):
        w = self.w
        a = F.relu(F.linear(x, w[prefix + ".W1.weight"], w[prefix + ".W1.bias"]))
        b = F.relu(F.linear(x, w[prefix + ".W2.weight"], w[prefix + ".W2.bias"]))
        ones = torch.ones(*x.shape[:2], 1, dtype=x.dtype)
        a1, b1 = torch.cat([a, ones], 2), torch.cat([b, ones], 2)
        W = w[prefix + ".scorer.W_bilin.weight"]  # [D1, D2, O]
        B, L = x.shape[:2]
        D1, D2, O = W.shape
        # Entry [b, i, j, o]: sum over d1, d2 of a1[b, i, d1] W[d1, d2, o] b1[b, j, d2], plus the bias: the
        # first side times W, then against the second side.
        t = torch.matmul(a1, W.reshape(D1, D2 * O)).reshape(B, L, D2, O).permute(0, 1, 3, 2)
        u = torch.matmul(t, b1.transpose(1, 2).unsqueeze(1))
        return u.permute(0, 1, 3, 2) + w[prefix + ".scorer.W_bilin.bias"]

    def score_encoded(self, x, mask=None):
        arc = self.deep_biaffine(x, "unlabeled")[..., 0]
        rel = self.deep_biaffine(x, "deprel")
        L = x.shape[1]
        offsets = torch.arange(L).view(1, 1, L) - torch.arange(L).view(1, L, 1)
        if self.linearization:
            lin = self.deep_biaffine(x, "linearization")[..., 0]
            arc = arc + F.logsigmoid(lin * torch.sign(offsets).float())
        if self.distance:
            dist = self.deep_biaffine(x, "distance")[..., 0]
            predicted = F.softplus(dist) + 1
            target = offsets.abs().float()
            arc = arc - torch.log((target - predicted) ** 2 / 2 + 1)
        arc = arc.masked_fill(torch.eye(L, dtype=torch.bool).unsqueeze(0), -INF)
        if mask is not None:
            arc = arc.masked_fill(~mask.unsqueeze(1), -INF)
        return F.log_softmax(arc, 2), F.log_softmax(rel, 3)

    def scores(self, words):
        with torch.no_grad():
            return self.score_encoded(self.encode(words))

    def parse_scored(self, arc, rel):
        A = arc[0].float().double().tolist()
        R = rel[0].float().double().tolist()
        heads = decode_single_root(A)
        heads, labels = resolve_head_constraints(A, R, heads, self.groups)
        return [(heads[k], self.deprels[labels[k - 1] + 4]) for k in range(1, len(heads))]

    def parse(self, words):
        if not words:
            return []
        return self.parse_scored(*self.scores(words))

    # ---- batches

    def scores_many(self, sentences):
        """Per sentence (arc, rel) cut out of budgeted, padded and packed batches."""
        with torch.no_grad():
            inputs = [self.sentence_inputs(s)[0] if s else None for s in sentences]
            lengths = [len(s) + 1 if s else 0 for s in sentences]
            result = [None] * len(sentences)
            for batch in length_batches(lengths, len(sentences), self.batch_size):
                sizes = [lengths[i] for i in batch]
                x = torch.zeros(len(batch), sizes[0], inputs[batch[0]].shape[1], dtype=inputs[batch[0]].dtype)
                mask = torch.zeros(len(batch), sizes[0], dtype=torch.bool)
                for j, i in enumerate(batch):
                    x[j, :sizes[j]] = inputs[i]
                    mask[j, :sizes[j]] = True
                for layer in range(self.layers):
                    x = highway_layer(x, self.w, *self.layer_args(layer), lengths=sizes)
                arc, rel = self.score_encoded(x, mask)
                for j, i in enumerate(batch):
                    n = sizes[j]
                    result[i] = (arc[j:j + 1, :n, :n], rel[j:j + 1, :n, :n])
            return result

    def parse_many(self, sentences):
        scored = self.scores_many(sentences)
        return [self.parse_scored(*scored[i]) if s else [] for i, s in enumerate(sentences)]
