"""Options of the archive rewriter and of lowering."""

import enum


class FrameComputationMode(enum.Enum):
    """How lowering fills in max_stack, max_locals and the StackMapTable frames."""

    PRESERVE = "preserve"
    RECOMPUTE = "recompute"


__all__ = ["FrameComputationMode"]
