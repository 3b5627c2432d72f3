"""Model elements as modules of jex_model: names, aliases, one module per element, run once."""

import sys

import pytest

import plotvane_shims as shims
from model_modules import drawing_model_modules, label_alias


def model(element_id, code="x = 1\n", label="", **fields):
    return {"type": "model", "id": element_id, "code": code, "label": label, **fields}


@pytest.mark.parametrize("element,aliases", [
    (model("abc"), ["abc", "element_616263"]),
    (model("42box"), ["m_42box", "element_3432626f78"]),
    (model("3d-part", label="Part"), ["element_33642d70617274", "part"]),
    (model("e1", label="Écrou Ø 12"), ["e1", "element_6531", "ecrou_12"]),
    (model("e2", label="2 Wheels"), ["e2", "element_6532", "model_2_wheels"]),
    (model("e3", custom_data='{"pythonModuleName": "gear"}'), ["e3", "element_6533", "gear"]),
    (model("e4", customData={"pythonModuleName": "cam"}), ["e4", "element_6534", "cam"]),
    (model("e5", custom_data="{not json"), ["e5", "element_6535"]),
    (model("e6", label="same", custom_data='{"pythonModuleName": "same"}'), ["e6", "element_6536"]),
])
def test_module_names_and_aliases(element, aliases):
    (descriptor,) = drawing_model_modules([element])
    assert descriptor == {"elementId": element["id"], "moduleName": aliases[0], "aliases": aliases,
                          "code": element["code"]}


def test_only_live_models_with_code_and_unclaimed_aliases():
    elements = [model("a", label="Bracket"), model("b", label="bracket"), model("c", label="a"),
                model("gone", is_deleted=True), model("gone2", isDeleted=True), model("empty", code=""),
                {"type": "rectangle", "id": "r", "code": "x"}, model("d", label="Écrou Ø 12")]
    got = drawing_model_modules(elements)
    assert [d["elementId"] for d in got] == ["a", "b", "c", "d"]
    # "bracket" is claimed twice and "a" is a module name: neither becomes an alias.
    assert [d["aliases"] for d in got] == [["a", "element_61"], ["b", "element_62"],
                                          ["c", "element_63"], ["d", "element_64", "ecrou_12"]]
    assert label_alias("  Hello--World__ ") == "hello_world"


@pytest.fixture
def install():
    installed = []

    def run(elements, runtime_globals=None):
        descriptors = drawing_model_modules(elements)
        shims.plotvane_install_model_modules(descriptors, runtime_globals or {"shared": "job"})
        installed.append(True)
        return descriptors

    yield run
    shims.plotvane_install_model_modules([], {})


def test_one_module_object_per_element_run_once(install):
    install([model("abc", code="import builtins\nbuiltins.runs = getattr(builtins, 'runs', 0) + 1\n"
                                 "value = shared\n", label="Widget")])
    import builtins

    builtins.runs = 0
    import jex_model.widget as by_label
    from jex_model import abc, element_616263

    assert by_label is abc is element_616263 and builtins.runs == 1
    assert (abc.value, abc.__jex_element_id__, abc.__jex_is_root__, abc.__jex_executed__) == \
        ("job", "abc", False, True)
    assert abc.__name__ == "jex_model.widget" and abc.__package__ == "jex_model"
    assert sys.modules["jex_model.abc"] is abc


def test_a_model_that_raises_runs_again_on_the_next_import(install):
    install([model("flaky", code="import builtins\nbuiltins.tries = getattr(builtins, 'tries', 0) + 1\n"
                                 "if builtins.tries == 1:\n    raise RuntimeError('first')\n")])
    import builtins

    builtins.tries = 0
    with pytest.raises(RuntimeError, match="first"):
        import jex_model.flaky  # noqa: F401
    assert not [n for n in sys.modules if n.startswith("jex_model.")]
    from jex_model import flaky

    assert flaky.__jex_executed__ and builtins.tries == 2


def test_models_import_each_other_and_reinstalling_forgets_them(install):
    install([model("base", code="WIDTH = 3\n"),
             model("top", code="from jex_model.base import WIDTH\nAREA = WIDTH * WIDTH\n")])
    from jex_model.top import AREA

    assert AREA == 9
    assert {"base", "top"} <= set(shims.plotvane_imported_model_ids())
    install([model("other")])
    assert "jex_model.top" not in sys.modules
    with pytest.raises(ModuleNotFoundError):
        import jex_model.top  # noqa: F401


def test_emit_output_and_dependency_test_inside_a_model_module(install, tmp):
    from model_output import ModelOutputCollector

    collector = ModelOutputCollector({"code": ""}, {}, str(tmp))
    install([model("dep", code="emit_output('<svg/>', kind='svg')\ninside = dependency()\n")],
            {"emit_output": collector.emit_output,
             "dependency": shims.plotvane_is_model_dependency_call})
    import jex_model.dep as dep

    assert dep.inside is True and collector.declaration is None
