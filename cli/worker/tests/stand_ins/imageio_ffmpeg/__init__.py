"""Test stand-in: a package that ships a program in its binaries folder, like imageio_ffmpeg."""
import os


def get_ffmpeg_exe():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "binaries", "ffmpeg-stand-in")
