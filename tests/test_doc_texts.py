"""Documentation texts that are quoted word for word."""
import halvexpy as hp


def test_geta_note_on_one_line():
    lines = [line.strip() for line in hp.Model.getA.__doc__.splitlines()]
    assert "NOTE: You need to have 'scipy' installed for this function to work." in lines

