"""Test stand-in for the OpenCASCADE binding: the font manager calls the worker makes."""
