"""Eager PyTorch reference of word-level coreference: reads a "coref" bundle and resolves word lists.

Written to be read, not to be fast, step by step as the model is described: subwords per word (fixed ids or
the WordPiece tokenizer of the transformer assets, here the `tokenizers` library), transformer windows that
end at sentence boundaries, attention pooling, the rough bilinear scorer with a causal mask, top-k
candidates, the pair scorer in batches, antecedents and clusters, the span predictor one head at a time,
the zero-anaphora predictor, and the write-back of a prediction as chains and empty words.

The bundle carries a compiled transformer; the reference runs its eager twin instead, any callable that
maps a list of ids to a float tensor [len(ids), hidden] (for example ``reference.bert.Bert.encode_ids``).

    model = Coref(bundle_dir, transformer=bert.encode_ids)
    model.resolve(words, sentence_ids, speakers) -> {"word_clusters", "span_clusters", "zero_words"}
    model.process(sentences) -> {"chains": [...], "empty_words": [...]}   # see process()
"""
from __future__ import annotations

import math

import torch
import torch.nn.functional as F

from reference.bundle_reader import read_bundle


def _wordpiece(tokenizer: dict):
    from tokenizers import Tokenizer, models, normalizers, pre_tokenizers

    assert tokenizer["type"] == "WordPiece"
    vocab = {token: i for i, token in reversed(list(enumerate(tokenizer["vocabulary"])))}
    library = Tokenizer(models.WordPiece(vocab=vocab, unk_token=tokenizer["unknown_token"],
                                         continuing_subword_prefix=tokenizer["continuing_subword_prefix"],
                                         max_input_chars_per_word=tokenizer["max_input_characters_per_word"]))
    library.normalizer = normalizers.BertNormalizer(clean_text=True, handle_chinese_chars=True,
                                                    strip_accents=tokenizer["strip_accents"],
                                                    lowercase=tokenizer["lowercase"])
    # Pieces split at whitespace, at general category P and at every ASCII symbol, as BERT's own.
    library.pre_tokenizer = pre_tokenizers.BertPreTokenizer()
    return lambda word: library.encode(word, add_special_tokens=False).ids


def distance_bucket(d: int) -> int:
    if d <= 0:
        return 0
    if d <= 4:
        return d - 1
    return min(math.floor(math.log2(d)), 6) + 2


def span_distance_index(head: int, word: int) -> int:
    t = head - word + 63
    return t if 0 <= t < 127 else 127


class Coref:
    def __init__(self, bundle_dir, transformer, assets=None, weights=None):
        """From a bundle directory, or (bundle_dir None) from an assets object and {name: tensor}."""
        if bundle_dir is not None:
            _, assets, weights = read_bundle(bundle_dir)
        self.w = weights
        config = assets["config"]
        self.hidden_size = config["hidden_size"]
        self.batch_size = config["a_scoring_batch_size"]
        self.n_hidden_layers = config["n_hidden_layers"]
        self.rough_k = config["rough_k"]
        self.window = config["bert_window_size"]
        self.singletons = bool(config.get("singletons"))
        self.full_pairwise = bool(config.get("full_pairwise"))
        self.use_zeros = bool(config.get("use_zeros"))
        tokenizer = assets["transformer"]["tokenizer"]
        self.cls_id, self.sep_id, self.eos_id = tokenizer["cls_id"], tokenizer["sep_id"], tokenizer["eos_id"]
        self.tokenize = _wordpiece(tokenizer)
        self.token_map = assets["runtime_contract"]["tokenizer_map_ids"]
        self.transformer = transformer

    # ---- word encoding

    def encode_words(self, words, sentence_ids):
        ids, word_of, spans = [], [], []
        for i, word in enumerate(words):
            before = len(ids)
            ids += self.token_map[word] if word in self.token_map else self.tokenize(word)
            if len(ids) == before:
                raise ValueError(f"coref tokenizer produced a blank word at index {i}")
            word_of += [i] * (len(ids) - before)
            spans.append((before, len(ids)))
        n, capacity = len(ids), self.window - 2
        rows, start = [], 0
        while start < n:
            end = min(start + capacity, n)
            if start + capacity < n:
                crossing = sentence_ids[word_of[start + capacity]]
                while end > start and sentence_ids[word_of[end - 1]] == crossing:
                    end -= 1
                if end == start:
                    end = min(start + capacity, n)
            window = ([self.eos_id if self.cls_id < 0 else self.cls_id] + ids[start:end]
                      + [self.eos_id if self.sep_id < 0 else self.sep_id])
            rows.append(self.transformer(window)[1:end - start + 1])
            start = end
        return torch.cat(rows), spans

    def pool_words(self, features, spans):
        logits = F.linear(features, self.w["we.attn.weight"], self.w["we.attn.bias"]).squeeze(1)
        vectors = []
        for s, e in spans:
            weights = torch.softmax(logits[s:e], dim=0)
            vectors.append((weights.unsqueeze(0) @ features[s:e]).squeeze(0))
        return torch.stack(vectors)

    # ---- scoring and clustering

    def _pair_layers(self, h):
        for i in range(self.n_hidden_layers):
            h = F.leaky_relu(F.linear(h, self.w[f"a_scorer.hidden.{3 * i}.weight"],
                                      self.w[f"a_scorer.hidden.{3 * i}.bias"]), 0.01)
        return F.linear(h, self.w["a_scorer.out.weight"], self.w["a_scorer.out.bias"]).squeeze(2)

    def word_vectors(self, words, sentence_ids):
        features, spans = self.encode_words(words, sentence_ids)
        return self.pool_words(features, spans)

    def candidates(self, x, speakers):
        """Top-k candidate indices and rough scores of every word, and the pair scorer's scores [n, k]."""
        n, h = x.shape
        k = min(self.rough_k, n)
        rough = F.linear(x, self.w["rough_scorer.bilinear.weight"], self.w["rough_scorer.bilinear.bias"]) @ x.T
        mask = torch.full((n, n), float("-inf")).triu()
        top_scores, top_indices = torch.topk(rough + mask, k, dim=1, largest=True, sorted=False)
        buckets = [[distance_bucket(i - int(top_indices[i, c])) for c in range(k)] for i in range(n)]
        pair = F.embedding(torch.tensor(buckets), self.w["pw.distance_emb.weight"])
        if self.full_pairwise:
            same = [[int(speakers[i] == speakers[int(top_indices[i, c])]) for c in range(k)] for i in range(n)]
            pair = torch.cat([F.embedding(torch.tensor(same), self.w["pw.speaker_emb.weight"]), pair], dim=2)
        batches = []
        for s in range(0, n, self.batch_size):
            e = min(s + self.batch_size, n)
            m = e - s
            b = x[top_indices[s:e].reshape(-1)].reshape(m, k, h)
            a = x[s:e].unsqueeze(1).expand(m, k, h)
            batches.append(self._pair_layers(torch.cat([a, b, a * b, pair[s:e]], dim=2)))
        return top_indices, top_scores, torch.cat(batches)

    def zero_scores(self, x):
        return F.linear(F.relu(F.linear(x, self.w["zeros_predictor.0.weight"], self.w["zeros_predictor.0.bias"])),
                        self.w["zeros_predictor.2.weight"], self.w["zeros_predictor.2.bias"]).squeeze(1)

    @torch.inference_mode()
    def predict(self, words, sentence_ids, speakers):
        if not words:
            return {"word_clusters": [], "span_clusters": [], "zero_words": []}
        x = self.word_vectors(words, sentence_ids)
        n = x.shape[0]
        top_indices, top_scores, scores = self.candidates(x, speakers)
        k = top_indices.shape[1]
        none = torch.full((n, 1), 1e-7, dtype=scores.dtype)
        if self.singletons:
            start = scores @ self.w["a_scorer.start_map.weight"][:, :k].T
            final = torch.cat([start, none, scores + top_scores], dim=1)
            slots = (final[:, 1:].argmax(dim=1) - 1).tolist()
            starts = (final[:, :2].argmax(dim=1) == 0).tolist()
        else:
            final = torch.cat([none, scores + top_scores], dim=1)
            slots = (final.argmax(dim=1) - 1).tolist()
            starts = [False] * n
        links = [[] for _ in range(n)]
        for i, slot in enumerate(slots):
            if slot >= 0:
                j = int(top_indices[i, slot])
                links[j].append(i)
                links[i].append(j)
        visited, clusters = [False] * n, []
        for u in range(n):
            if not links[u] or visited[u]:
                continue
            cluster, stack = [], [u]
            while stack:
                v = stack.pop()
                if visited[v]:
                    continue
                visited[v] = True
                cluster.append(v)
                stack += links[v]
            clusters.append(sorted(cluster))
        clusters += [[u] for u in range(n) if starts[u] and not visited[u]]
        clusters.sort()
        heads = [word for cluster in clusters for word in cluster]
        span_of = {head: self.predict_span(x, head, sentence_ids) for head in heads}
        zero = set()
        if self.use_zeros and heads:
            z = self.zero_scores(x[heads])
            zero = {head for head, score in zip(heads, z.tolist()) if score > 0.0}
        return {"word_clusters": clusters,
                "span_clusters": [[span_of[w] for w in cluster] for cluster in clusters],
                "zero_words": [[w for w in cluster if w in zero] for cluster in clusters]}

    def predict_span(self, x, head, sentence_ids):
        words = [w for w in range(len(sentence_ids)) if sentence_ids[w] == sentence_ids[head]]
        m = len(words)
        distances = torch.tensor([span_distance_index(head, w) for w in words])
        f = torch.cat([x[head].unsqueeze(0).expand(m, -1), x[words],
                       F.embedding(distances, self.w["sp.emb.weight"])], dim=1).unsqueeze(0)
        f = F.relu(F.linear(f, self.w["sp.ffnn.0.weight"], self.w["sp.ffnn.0.bias"]))
        f = F.relu(F.linear(f, self.w["sp.ffnn.3.weight"], self.w["sp.ffnn.3.bias"]))
        f = F.linear(f, self.w["sp.ffnn.6.weight"], self.w["sp.ffnn.6.bias"]).transpose(1, 2)
        f = F.conv1d(f, self.w["sp.conv.0.weight"], self.w["sp.conv.0.bias"], padding=1)
        f = F.conv1d(f, self.w["sp.conv.1.weight"], self.w["sp.conv.1.bias"], padding=1)
        scores = f.transpose(1, 2).squeeze(0).tolist()
        start, best = head, float("-inf")
        for j, w in enumerate(words):
            if w <= head and scores[j][0] > best:
                start, best = w, scores[j][0]
        end, best = head + 1, float("-inf")
        for j, w in enumerate(words):
            if w >= head and scores[j][1] > best:
                end, best = w + 1, scores[j][1]
        return (start, end)

    def resolve(self, words, sentence_ids, speakers=()):
        if len(words) != len(sentence_ids):
            raise ValueError("coref words and sentence ids must have equal lengths")
        speakers = list(speakers) or ["_"] * len(words)
        if len(words) != len(speakers):
            raise ValueError("coref words and speakers must have equal lengths")
        if any(s >= len(words) for s in sentence_ids):
            raise ValueError("coref sentence id is outside the document")
        return self.predict(list(words), list(sentence_ids), speakers)

    # ---- documents

    def process(self, sentences):
        """``sentences``: dicts with "words" (texts), "upos" (tags or None), "speaker" (str or None) and
        "empty_words" (the (id, empty index) pairs of the input). Returns the empty words added, as
        (sentence, id, empty index) in the order they are added, and the chains, each (index, mentions,
        representative text, representative index), a mention being (sentence, start, end) with int
        positions for words and (id, empty index) pairs for an empty word."""
        words, sentence_ids, speakers, upos, offsets = [], [], [], [], []
        for s, sentence in enumerate(sentences):
            offsets.append(len(words))
            words += sentence["words"]
            sentence_ids += [s] * len(sentence["words"])
            speakers += [sentence["speaker"] if sentence["speaker"] is not None else "_"] * len(sentence["words"])
            upos += sentence["upos"]
        prediction = self.resolve(words, sentence_ids, speakers)
        zero_words = sorted({(sentence_ids[w], w) for cluster in prediction["zero_words"] for w in cluster})
        empty_index, added = {}, []
        for s, w in zero_words:
            taken = sum(1 for (id_, _) in sentences[s]["empty_words"] if id_ == w - offsets[s])
            empty_index[w] = taken + 1
            added.append((s, w - offsets[s], taken + 1))
        chains = []
        for c, (cluster, spans, zeros) in enumerate(zip(prediction["word_clusters"], prediction["span_clusters"],
                                                        prediction["zero_words"])):
            pairs = sorted(zip(spans, cluster), key=lambda pair: pair[0])
            mentions, best = [], None
            for (start, end), word in pairs:
                assert start < end <= len(words) and sentence_ids[start] == sentence_ids[end - 1]
                s, o = sentence_ids[start], offsets[sentence_ids[start]]
                if word in zeros:
                    position = (word - o, empty_index[word])
                    mentions.append((s, position, position))
                    continue
                mentions.append((s, start - o, end - o))
                propn = sum(1 for p in range(start, end) if upos[p] == "PROPN")
                if best is None or end - start > best[1] - best[0] or (end - start == best[1] - best[0]
                                                                       and propn > best[2]):
                    best = (start, end, propn, len(mentions) - 1)
            if best is None:
                chains.append((c, mentions, "_", None))
            else:
                chains.append((c, mentions, " ".join(words[best[0]:best[1]]), best[3]))
        return {"empty_words": added, "chains": chains}
