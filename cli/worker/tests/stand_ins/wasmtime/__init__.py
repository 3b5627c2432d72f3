"""Test stand-in for wasmtime: the calls the worker's Mermaid bridge makes, with the module
itself run by Node's WebAssembly engine in a child process. Host functions stay in Python;
each import call crosses the pipe with a copy of the memory and returns the writes."""

import base64
import json
import os
import shutil
import subprocess

_BRIDGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bridge.js")


class WasmtimeError(Exception):
    pass


class Trap(WasmtimeError):
    pass


class Config:
    def __init__(self):
        self.consume_fuel = False


class Engine:
    def __init__(self, config=None):
        self.config = config or Config()


class ValType:
    @staticmethod
    def i32():
        return "i32"

    @staticmethod
    def i64():
        return "i64"


class FuncType:
    def __init__(self, params, results):
        self.params = list(params)
        self.results = list(results)


class Module:
    def __init__(self, engine, wasm):
        wasm = bytes(wasm)
        if not wasm.startswith(b"\0asm"):
            raise WasmtimeError("not a WebAssembly module")
        self.engine = engine
        self.wasm = wasm

    @classmethod
    def from_file(cls, engine, path):
        with open(path, "rb") as handle:
            return cls(engine, handle.read())


class Store:
    def __init__(self, engine=None):
        self.engine = engine
        self.fuel = None

    def set_fuel(self, fuel):
        self.fuel = fuel

    def get_fuel(self):
        return self.fuel


class Memory:
    def __init__(self):
        self.snapshot = bytearray()
        self.writes = []

    def data_len(self, store):
        return len(self.snapshot)

    def read(self, store, start, stop):
        return bytes(self.snapshot[start:stop])

    def write(self, store, value, start=0):
        value = bytes(value)
        if start + len(value) > len(self.snapshot):
            raise WasmtimeError("out of bounds memory access")
        self.snapshot[start:start + len(value)] = value
        self.writes.append([start, base64.b64encode(value).decode("ascii")])


class Linker:
    def __init__(self, engine):
        self.engine = engine
        self.funcs = {}

    def define_func(self, module, name, ty, func, access_caller=False):
        self.funcs[(module, name)] = (ty, func, access_caller)

    def instantiate(self, store, module):
        return Instance(self, store, module)


class _Caller:
    def __init__(self, memory):
        self._memory = memory

    def __getitem__(self, name):
        if name == "memory":
            return self._memory
        raise KeyError(name)

    get = __getitem__


class _Export:
    def __init__(self, instance, name):
        self.instance = instance
        self.name = name

    def __call__(self, store, *args):
        return self.instance.call(store, self.name, args)


class Instance:
    def __init__(self, linker, store, module):
        self.linker = linker
        self.module = module
        self.memory = Memory()

    def exports(self, store):
        instance = self

        class _Exports(dict):
            def __missing__(self, name):
                return instance.memory if name == "memory" else _Export(instance, name)

        return _Exports()

    def call(self, store, name, args):
        if store.engine and store.engine.config.consume_fuel and not store.fuel:
            raise Trap("all fuel consumed by WebAssembly")
        node = shutil.which("node")
        if not node:
            raise WasmtimeError("node is not installed")
        imports = [list(k) for k in self.linker.funcs]
        child = subprocess.Popen([node, _BRIDGE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True)
        send = {"wasm": base64.b64encode(self.module.wasm).decode("ascii"), "imports": imports,
                "export": name, "args": list(args)}
        try:
            child.stdin.write(json.dumps(send) + "\n")
            child.stdin.flush()
            while True:
                line = child.stdout.readline()
                if not line:
                    raise Trap("WebAssembly engine ended without an answer")
                message = json.loads(line)
                if "done" in message:
                    return message["done"]
                if "trap" in message:
                    raise Trap(message["trap"])
                ty, func, access_caller = self.linker.funcs[tuple(message["call"])]
                self.memory.snapshot = bytearray(base64.b64decode(message["memory"]))
                self.memory.writes = []
                call_args = message["args"]
                result = func(_Caller(self.memory), *call_args) if access_caller else func(*call_args)
                child.stdin.write(json.dumps({"writes": self.memory.writes, "result": result}) + "\n")
                child.stdin.flush()
        finally:
            child.stdin.close()
            child.wait()
