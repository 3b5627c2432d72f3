def to_ocpgroup(*objects, **options):
    return {"objects": [repr(o) for o in objects], "options": {k: v for k, v in options.items()}}, \
        [{"mesh": repr(o)} for o in objects]


def tessellate_group(group, instances, options=None, *args, **kwargs):
    return instances, {"parts": group["objects"], "names": group["options"].get("names"),
                       "color": group["options"].get("default_color")}, {}
