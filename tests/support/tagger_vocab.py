"""Label sets and word lists the tagger and parser bundle writers build their vocabularies from, and random
sentences over them.

``Vocabulary`` holds the words, lemmas and characters a bundle knows; ``builtin()`` is a small fixed one
for tests, ``from_treebank(path)`` takes them from a CoNLL-U file (for benchmarks). ``sentences(rng, ...)``
makes word lists that mix known words, unknown ones, punctuation runs, words with spaces and non-ASCII text.
"""
from __future__ import annotations

import dataclasses
import random

RESERVED = ["<PAD>", "<UNK>", "<EMPTY>", "<ROOT>"]

UPOS = ["ADJ", "ADP", "ADV", "AUX", "CCONJ", "DET", "INTJ", "NOUN", "NUM", "PART", "PRON", "PROPN", "PUNCT",
        "SCONJ", "SYM", "VERB", "X"]
XPOS = ["$", "''", ",", "-LRB-", "-RRB-", ".", ":", "ADD", "AFX", "CC", "CD", "DT", "EX", "FW", "GW", "HYPH", "IN",
        "JJ", "JJR", "JJS", "LS", "MD", "NFP", "NN", "NNP", "NNPS", "NNS", "PDT", "POS", "PRP", "PRP$", "RB", "RBR",
        "RBS", "RP", "SYM", "TO", "UH", "VB", "VBD", "VBG", "VBN", "VBP", "VBZ", "WDT", "WP", "WP$", "WRB", "``"]
FEATS = {"Abbr": ["Yes"], "Case": ["Acc", "Gen", "Nom"], "Definite": ["Def", "Ind"], "Degree": ["Cmp", "Pos", "Sup"],
         "ExtPos": ["ADP", "ADV", "CCONJ", "PROPN", "SCONJ"], "Foreign": ["Yes"], "Gender": ["Fem", "Masc", "Neut"],
         "Mood": ["Imp", "Ind", "Sub"], "NumForm": ["Combi", "Digit", "Roman", "Word"],
         "NumType": ["Card", "Frac", "Mult", "Ord"], "Number": ["Plur", "Ptan", "Sing"], "Person": ["1", "2", "3"],
         "Polarity": ["Neg", "Pos"], "Poss": ["Yes"],
         "PronType": ["Art", "Dem", "Emp", "Ind", "Int", "Neg", "Prs", "Rel", "Tot"], "Reflex": ["Yes"],
         "Style": ["Coll", "Expr", "Vrnc"], "Tense": ["Past", "Pres"], "Typo": ["Yes"],
         "VerbForm": ["Fin", "Ger", "Inf", "Part"], "Voice": ["Pass"]}
DEPRELS = ["acl", "acl:relcl", "advcl", "advcl:relcl", "advmod", "amod", "appos", "aux", "aux:pass", "case", "cc",
           "cc:preconj", "ccomp", "compound", "compound:prt", "conj", "cop", "csubj", "csubj:pass", "dep", "det",
           "det:predet", "discourse", "dislocated", "expl", "fixed", "flat", "goeswith", "iobj", "list", "mark",
           "nmod", "nmod:desc", "nmod:poss", "nmod:unmarked", "nsubj", "nsubj:outer", "nsubj:pass", "nummod", "obj",
           "obl", "obl:agent", "obl:unmarked", "orphan", "parataxis", "punct", "reparandum", "root", "vocative",
           "xcomp"]
ENTITY_TYPES = ["PER", "LOC", "ORG", "MISC"]

WORDS = ("the of and to a in is that for it as was with be by on not he I this are or his from at which but have "
         "an they you were her she there one all we their been has when who will more no if out so said what up "
         "its about into than them can only other new some could time these two may then do first any my now "
         "such like our over man me even most made after also did many before must through back years where much "
         "your way well down should because each just those people how too little state good very make world "
         "still own see men work long get here between both life being under never day same another know while "
         "last might us great old year off come since against go came right used take three house city school "
         "Mary John London Paris Google Monday January York Smith Washington Bush . , ; : ! ? ( ) \" ' - ... "
         "n't 's don't e-mail U.S. Mr. 1 2 10 100 2004 $ % & @ # café naïve Zürich 東京 über").split()
CHARACTERS = ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,;:!?()\"'-$%&@#/ "
              "éïüöäÖÜÄß東京\u00a0")


@dataclasses.dataclass
class Vocabulary:
    words: list          # word-embedding units (most also pretrained)
    pretrained: list     # pretrained-embedding units (lower case, spaces as U+00A0)
    lemmas: list
    characters: str


def builtin() -> Vocabulary:
    words = list(dict.fromkeys(WORDS))
    pretrained = list(dict.fromkeys([w.lower() for w in words] + ["new\u00a0york", "los\u00a0angeles"]))
    # Pad the pretrained table to a realistic few thousand rows with words no sentence uses.
    pretrained += [f"zz{i:04d}" for i in range(2000 - len(pretrained))]
    lemmas = list(dict.fromkeys(w.lower() for w in words))
    return Vocabulary(words, pretrained, lemmas, CHARACTERS)


def from_treebank(path, limit: int = 8000) -> Vocabulary:
    counts, lemmas, chars = {}, {}, {}
    for line in open(path, encoding="utf-8"):
        if not line.strip() or line.startswith("#"):
            continue
        columns = line.rstrip("\n").split("\t")
        if "-" in columns[0] or "." in columns[0]:
            continue
        counts[columns[1]] = counts.get(columns[1], 0) + 1
        lemmas[columns[2]] = lemmas.get(columns[2], 0) + 1
        for ch in columns[1]:
            chars[ch] = chars.get(ch, 0) + 1
    words = sorted(counts, key=lambda w: -counts[w])[:limit]
    pretrained = list(dict.fromkeys(w.lower().replace(" ", "\u00a0") for w in words))
    return Vocabulary(words, pretrained, sorted(lemmas, key=lambda w: -lemmas[w])[:limit],
                      "".join(sorted(chars, key=lambda c: -chars[c])))


# Words no vocabulary holds, punctuation runs, spaces inside words and non-ASCII text.
ODD_WORDS = ["Xylophonist", "qwzx", "??", "\uff1f\uff1f", "?!", "!?", "!!!", "\uff1f", "?a", "New York",
             "Los Angeles", "ÉCOLE", "naïveté", "東京都", "🙂", "İstanbul", "—", "\u00a0"]


def sentences(rng: random.Random, vocabulary: Vocabulary, count: int, longest: int = 30):
    words = vocabulary.words
    out = []
    for i in range(count):
        n = 1 + (i % 7 if i % 3 else rng.randint(1, longest))
        sentence = [rng.choice(words) if rng.random() > 0.15 else rng.choice(ODD_WORDS) for _ in range(n)]
        out.append(sentence)
    return out


# Words a small WordPiece vocabulary splits cleanly (whole words, pieces, single letters and marks).
PIECE_WORDS = ("the a an of to and in is it was he she they we you this that with for on at by play walk talk "
               "playing walked talks unbelievable player . , The Walk abc").split()


def piece_sentences(rng: random.Random, count: int, longest: int = 14):
    return [[rng.choice(PIECE_WORDS) for _ in range(1 + (i * 5) % longest)] for i in range(count)]
