"""What the desktop's sandboxed Python jobs run with: the limits the desktop sets in the
child's environment and the variables the worker reads. Kept in the setup profile so that
a profile records the sandbox it was built for."""

PROFILE = {
    "name": "desktop",
    "maxRuntimeSeconds": 870,
    "threadCaps": {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"},
    "outputDirVariable": "PLOTVANE_PYTHON_OUTPUT_DIR",
}

if __name__ == "__main__":
    import json

    print(json.dumps(PROFILE, indent=2))
