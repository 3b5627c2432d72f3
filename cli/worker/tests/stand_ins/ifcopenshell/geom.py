class settings:
    def __init__(self):
        self.values = {}

    def set(self, key, value):
        self.values[key] = value


class Geometry:
    def __init__(self, verts, faces, normals=None, edges=None, material_ids=None, materials=None):
        self.verts, self.faces = verts, faces
        self.normals = normals or []
        self.edges = edges or []
        self.material_ids = material_ids or []
        self.materials = materials or []


class _Shape:
    def __init__(self, eid, geometry):
        self.id, self.geometry = eid, geometry


class iterator:
    def __init__(self, settings, model, threads=1):
        self.model, self.threads = model, threads
        self._shapes = [_Shape(eid, g) for eid, g in model.shapes.items()]
        self._at = 0

    def initialize(self):
        return bool(self._shapes)

    def get(self):
        return self._shapes[self._at]

    def next(self):
        self._at += 1
        return self._at < len(self._shapes)
