def numpy_to_buffer_json(value):
    return value
