"""Coreference values and constituency trees: construction, reading back, sharing with documents,
keep-alive of references, and trees deeper than the call stack."""
import gc
import os
import subprocess
import sys
import textwrap

import pytest

import quorvel._quorvel as q


def tree(label, *children):
    return q.ConstituencyTree(label, list(children))


def the_cat():
    return tree("NP", tree("DT", tree("the")), tree("NN", tree("cat")))


@pytest.mark.parametrize("start,end,read", [
    (3, 5, (3, 5)),
    ((3, 1), (3, 1), ((3, 1), (3, 1))),
    ([3, 1], [3, 1], ((3, 1), (3, 1))),
    (True, 2, (1, 2)),
    (("4", 2), 7, ((4, 2), 7)),
])
def test_mention_positions(start, end, read):
    mention = q.CorefMention(2, start, end)
    assert (mention.sentence, mention.start_word, mention.end_word) == (2, *read)
    assert repr(mention) == "<CorefMention sentence=2>"
    assert q.CorefMention(sentence=0, start_word=start, end_word=end).end_word == read[1]


def test_chain_and_attachment():
    empty = q.CorefChain(0, [], "_")
    assert (empty.index, empty.mentions, empty.representative_text, empty.representative_index) == (0, [], "_", None)
    assert repr(empty) == "<CorefChain index=0 representative=_>"

    mentions = [q.CorefMention(0, 0, 2), q.CorefMention(1, (1, 1), (1, 1))]
    chain = q.CorefChain(index=4, mentions=tuple(mentions), representative_text="the cat", representative_index=1)
    assert [(m.sentence, m.start_word, m.end_word) for m in chain.mentions] == [(0, 0, 2), (1, (1, 1), (1, 1))]
    assert chain.representative_index == 1

    attachment = q.CorefAttachment(chain, is_start=True, is_end=False, is_representative=True)
    assert repr(attachment) == "<CorefAttachment chain=4>"
    assert (attachment.is_start, attachment.is_end, attachment.is_representative) == (True, False, True)
    assert attachment.to_json() == {"index": 4, "representative_text": "the cat", "is_start": True,
                                    "is_representative": True}
    copy = attachment.chain
    assert copy is not chain and copy is attachment.chain  # its own copy, shared while it lives
    assert (copy.index, copy.representative_text, len(copy.mentions)) == (4, "the cat", 2)


def two_sentence_document():
    return q.Document.from_dict([
        [{"id": 1, "text": "Mary"}, {"id": 2, "text": "sings"}],
        [{"id": 1, "text": "She"}, {"id": 2, "text": "smiles"}],
    ])


def test_document_chains_are_shared_with_word_attachments():
    document = two_sentence_document()
    document.coref = [q.CorefChain(0, [q.CorefMention(0, 0, 1), q.CorefMention(1, 0, 1)], "Mary", 0)]
    chains = document.coref
    assert [repr(chain) for chain in chains] == ["<CorefChain index=0 representative=Mary>"]
    assert document.coref[0] is chains[0]
    first, second = (sentence.words[0].coref_chains for sentence in document.sentences)
    assert first[0].chain is chains[0] and second[0].chain is chains[0]
    assert (first[0].is_start, first[0].is_end, first[0].is_representative) == (True, True, True)
    assert second[0].is_representative is False
    assert document.sentences[0].words[1].coref_chains == []


def test_sentence_trees_are_the_same_nodes():
    document = two_sentence_document()
    cat = the_cat()
    document.sentences[0].constituency = cat
    stored = document.sentences[0].constituency
    assert stored == cat and stored is not cat
    assert document.sentences[1].constituency is None


def test_tree_shape():
    leaf = q.ConstituencyTree("NP")
    assert (leaf.is_leaf(), leaf.is_preterminal(), len(leaf), leaf.leaf_labels(), str(leaf)) == \
        (True, False, 1, ["NP"], "NP")
    cat = the_cat()
    assert str(cat) == repr(cat) == "(NP (DT the) (NN cat))"
    assert (cat.label, len(cat), cat.leaf_labels(), cat.is_leaf(), cat.is_preterminal()) == \
        ("NP", 2, ["the", "cat"], False, False)
    assert [child.is_preterminal() for child in cat.children] == [True, True]
    assert str(tree("S", cat, tree("VP", tree("sat")))) == "(S (NP (DT the) (NN cat)) (VP sat))"
    assert str(tree("X", tree(""))) == "(X )"


def test_tree_equality_is_identity_of_nodes():
    dt = tree("DT", tree("the"))
    np_ = tree("NP", dt)
    assert np_ == np_ and np_.children[0] == dt and np_.children[0] in np_.children
    assert not (tree("NP") == tree("NP"))
    assert tree("NP", dt) != np_
    with pytest.raises(TypeError):
        np_ == "NP"  # noqa: B015
    with pytest.raises(TypeError):
        hash(np_)


class TrackedChain(q.CorefChain):
    released = []

    def __del__(self):
        TrackedChain.released.append(self.index)


class TrackedTree(q.ConstituencyTree):
    released = []

    def __del__(self):
        TrackedTree.released.append(self.label)


def test_mention_keeps_its_chain_alive():
    TrackedChain.released.clear()
    chain = TrackedChain(7, [q.CorefMention(3, 1, (2, 1))], "x")
    mention = chain.mentions[0]
    del chain
    gc.collect()
    assert TrackedChain.released == []
    assert (mention.sentence, mention.start_word, mention.end_word) == (3, 1, (2, 1))
    del mention
    gc.collect()
    assert TrackedChain.released == [7]


def test_subtree_and_chain_outlive_their_owners():
    TrackedTree.released.clear()
    root = TrackedTree("NP", [tree("DT", tree("the")), tree("NN", tree("cat"))])
    child = root.children[1]
    children = root.children
    del root
    gc.collect()
    # The root's Python object goes; the nodes the subtree and the sequence hold stay.
    assert TrackedTree.released == ["NP"]
    assert str(child) == "(NN cat)" and [str(c) for c in children] == ["(DT the)", "(NN cat)"]

    document = two_sentence_document()
    document.coref = [q.CorefChain(0, [q.CorefMention(0, 0, 1)], "Mary")]
    document.sentences[0].constituency = the_cat()
    chain = document.coref[0]
    stored = document.sentences[0].constituency
    del document
    gc.collect()
    assert chain.mentions[0].end_word == 1 and str(stored) == "(NP (DT the) (NN cat))"


DEEP = textwrap.dedent("""
    import gc, threading
    import quorvel._quorvel as q

    def work():
        depth = 100_000
        t = q.ConstituencyTree("w")
        for _ in range(depth):
            t = q.ConstituencyTree("X", [t])
        text = str(t)
        assert text == "(X " * depth + "w" + ")" * depth and repr(t) == text
        assert t == t and len(t) == 1 and t.leaf_labels() == ["w"] and not t.is_preterminal()
        inner = t.children[0]
        assert inner in t.children and list(t.children) == [inner]
        document = q.Document.from_dict([[{"id": 1, "text": "w"}]])
        document.sentences[0].constituency = t
        assert document.sentences[0].constituency == t
        sequence = t.children[::-1]
        del t, inner, document
        gc.collect()
        del sequence  # the last owner of the whole chain
        gc.collect()
        print("ok")

    # A small stack: a walk that recursed per level would overflow it at once.
    threading.stack_size(1 << 20)
    worker = threading.Thread(target=work)
    worker.start()
    worker.join()
""")


def test_a_tree_deeper_than_the_stack():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    run = subprocess.run([sys.executable, "-c", DEEP], env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.strip() == "ok"
