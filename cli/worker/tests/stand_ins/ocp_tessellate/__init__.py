"""Test stand-in for ocp_tessellate: records what it was asked to mesh."""
