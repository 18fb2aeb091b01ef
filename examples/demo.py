"""A small end-to-end run of halvexpy."""
import halvexpy as hp
from halvexpy import HVX

print("halvexpy loaded; library version %d.%d.%d" % (
    HVX.VERSION_MAJOR, HVX.VERSION_MINOR, HVX.VERSION_TECHNICAL))
