"""Test stand-in for ifcopenshell: a model of entities with attributes, and a geometry
module that serves triangulated shapes the test gave."""

import builtins as _builtins
import json as _json

schema_version = "IFC4"


class entity_instance:
    def __init__(self, model, eid, ifc_type, **attributes):
        self._model, self._id, self._type = model, eid, ifc_type
        for key, value in attributes.items():
            setattr(self, key, value)

    def id(self):
        return self._id

    def is_a(self, name=None):
        return self._type if name is None else self._type == name


class file:
    def __init__(self, schema="IFC4"):
        self.schema = schema
        self._entities = {}
        self.shapes = {}  # entity id -> geometry for the geom stand-in

    def create(self, ifc_type, **attributes):
        eid = len(self._entities) + 1
        entity = entity_instance(self, eid, ifc_type, **attributes)
        self._entities[eid] = entity
        return entity

    def by_id(self, eid):
        return self._entities[eid]

    def by_type(self, ifc_type):
        return [e for e in self._entities.values() if e.is_a() == ifc_type]

    def write(self, path):
        # The stand-in's own file form: the entities' plain attributes and the shapes.
        entities = [{"id": e.id(), "type": e.is_a(),
                     "attributes": {k: v for k, v in vars(e).items() if not k.startswith("_")
                                    and isinstance(v, (str, int, float, type(None)))}}
                    for e in self._entities.values()]
        shapes = {str(k): {n: v for n, v in vars(g).items() if n != "materials"}
                  for k, g in self.shapes.items()}
        with _builtins.open(path, "w", encoding="utf-8") as handle:
            _json.dump({"schema": self.schema, "entities": entities, "shapes": shapes}, handle)


def open(path):
    from ifcopenshell.geom import Geometry

    with _builtins.open(path, encoding="utf-8") as handle:
        data = _json.load(handle)
    model = file(data["schema"])
    for entity in data["entities"]:
        model.create(entity["type"], **entity["attributes"])
    for eid, geometry in data["shapes"].items():
        model.shapes[int(eid)] = Geometry(**geometry)
    return model
