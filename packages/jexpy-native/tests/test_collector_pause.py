"""parse_jex pauses the cyclic collector while it builds the tree and always restores it."""

import gc

import pytest

import jexpy_native as j


@pytest.fixture
def written(tmp_dir):
    import documents
    path = tmp_dir / "doc.jex"
    j.serialize_jex(documents.make_document(3, elements=50), str(path))
    return path


@pytest.mark.parametrize("enabled", [True, False])
def test_collector_state_is_restored_after_success_and_failure(written, tmp_dir, enabled):
    was = gc.isenabled()
    try:
        (gc.enable if enabled else gc.disable)()
        assert j.parse_jex(str(written))["elements"]
        assert gc.isenabled() is enabled
        with pytest.raises(ValueError):
            j.parse_jex(str(tmp_dir / "missing.jex"))
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()


def test_tree_built_under_the_pause_is_tracked_and_collectable(written):
    doc = j.parse_jex(str(written))
    assert gc.is_tracked(doc) and gc.is_tracked(doc["elements"])
    assert all(gc.is_tracked(e) for e in doc["elements"])
    del doc
    gc.collect()
