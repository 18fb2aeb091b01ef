"""One module per modelling interface; each builds the workloads and hands them to its solver."""


class Unsupported(Exception):
    """The interface (or its solver) cannot take this workload."""
