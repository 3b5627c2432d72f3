"""Model modules: the package jex_model with one module per model element with code, run
once on first import."""

import importlib.machinery
import sys
import types

_model_finder = None
_imported_model_ids = []


# Plain loader and finder classes: the import system needs only their methods, and
# importlib.abc is slow to import.
class _ModelModuleLoader:
    def __init__(self, descriptors, runtime_globals):
        self._given = descriptors
        self._descriptors = None        # element id -> descriptor
        self._names = None              # name -> element id
        self.runtime_globals = runtime_globals
        self.modules = {}               # element id -> module object

    def _index(self):
        # The descriptors are taken on the first import of a module of the package: derived
        # from the drawing, they cost a read of it that most jobs never need. re too is slow
        # to import.
        import re

        by_element = {}
        for descriptor in self._given or []:
            if isinstance(descriptor, dict) and descriptor.get("elementId") and descriptor.get("moduleName"):
                by_element[str(descriptor["elementId"])] = descriptor
        names = {}
        for element_id, descriptor in by_element.items():
            for name in [descriptor["moduleName"], *(descriptor.get("aliases") or [])]:
                if isinstance(name, str) and re.fullmatch(r"[A-Za-z_]\w*", name, re.ASCII) and name not in names:
                    names[name] = element_id
        self._descriptors, self._names = by_element, names

    @property
    def descriptors(self):
        if self._descriptors is None:
            self._index()
        return self._descriptors

    @property
    def names(self):
        if self._names is None:
            self._index()
        return self._names

    def _names_of(self, element_id):
        return [n for n, e in self.names.items() if e == element_id]

    def create_module(self, spec):
        element_id = self.names[spec.name.split(".", 1)[1]]
        module = self.modules.get(element_id)
        if module is None:
            module = types.ModuleType(spec.name)
            module.__jex_executed__ = False
            self.modules[element_id] = module
        return module

    def exec_module(self, module):
        if getattr(module, "__jex_executed__", False):
            return
        spec = module.__spec__
        element_id = self.names[spec.name.split(".", 1)[1]]
        descriptor = self.descriptors[element_id]
        names = self._names_of(element_id)
        for name in names:
            sys.modules[f"jex_model.{name}"] = module
        namespace = module.__dict__
        namespace.update(self.runtime_globals)
        namespace.update(__name__=spec.name, __package__="jex_model", __loader__=self, __spec__=spec)
        namespace.update(__jex_element_id__=element_id, __jex_is_root__=False, __jex_executed__=True)
        if element_id not in _imported_model_ids:
            _imported_model_ids.append(element_id)
        try:
            code = compile(descriptor.get("code") or "", f"<jex_model.{descriptor['moduleName']}>", "exec")
            exec(code, namespace)
        except BaseException:
            namespace["__jex_executed__"] = False
            for name in names:
                if sys.modules.get(f"jex_model.{name}") is module:
                    del sys.modules[f"jex_model.{name}"]
            self.modules.pop(element_id, None)
            raise


class _ModelModuleFinder:
    def __init__(self, loader):
        self.loader = loader

    def find_spec(self, fullname, path=None, target=None):
        if not fullname.startswith("jex_model."):
            return None
        name = fullname.split(".", 1)[1]
        if name not in self.loader.names:
            return None
        return importlib.machinery.ModuleSpec(fullname, self.loader)


def plotvane_install_model_modules(descriptors, runtime_globals):
    """Replace the package jex_model by one built from the descriptors."""
    global _model_finder
    if _model_finder is not None and _model_finder in sys.meta_path:
        sys.meta_path.remove(_model_finder)
    for name in list(sys.modules):
        if name == "jex_model" or name.startswith("jex_model."):
            del sys.modules[name]
    package = types.ModuleType("jex_model")
    package.__path__ = []
    package.__package__ = "jex_model"
    package.__spec__ = importlib.machinery.ModuleSpec("jex_model", None, is_package=True)
    package.__spec__.submodule_search_locations = []
    sys.modules["jex_model"] = package
    _model_finder = _ModelModuleFinder(_ModelModuleLoader(descriptors, runtime_globals))
    sys.meta_path.insert(0, _model_finder)
    return package


def plotvane_imported_model_ids():
    """Element ids of the model modules imported so far in this process."""
    return list(_imported_model_ids)
