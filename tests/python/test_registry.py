"""The package reads the hop models and their own values from the compiled
module's registry, the one the command line reads: every registered value is
a keyword of Simulation, shown in .parameters, refused by the same rules and
words, described in the docstring and a column of the study summary."""

import pytest

import dravik
from dravik import _checks, _dravik

ROWS = _dravik.HOP_MODEL_VALUES


def continuous(**values):
    return dravik.Simulation(1, kinetics="continuous", size=16, **values)


def test_the_models_are_the_registrys():
    assert _checks.HOP_MODELS == _dravik.HOP_MODELS
    assert _dravik.HOP_MODELS[:3] == ("window", "bond", "table")
    with pytest.raises(ValueError, match="^hop_model='tabel': expected " + " or ".join(_dravik.HOP_MODELS) + "$"):
        continuous(hop_model="tabel")
    assert "hop_model : {" + ", ".join(f'"{name}"' for name in _dravik.HOP_MODELS) + "}" in dravik.Simulation.__doc__


def test_every_row_has_what_the_package_needs():
    assert [row["name"] for row in ROWS] == ["diffusion_barrier", "bond_energy"]
    for row in ROWS:
        assert row["option"] == "--" + row["name"].replace("_", "-")
        assert row["key"] == row["name"]
        assert row["models"] and set(row["models"]) <= set(_dravik.HOP_MODELS)
        assert row["default"] >= row["minimum"]
        assert all(row[field] for field in ("what", "symbol", "unit", "help", "list_option"))


@pytest.mark.parametrize("row", ROWS, ids=[row["name"] for row in ROWS])
def test_each_value_is_a_keyword_refused_and_shown_as_the_command_line_does(row):
    name, model = row["name"], row["models"][0]
    given = row["default"] + 0.125
    sim = continuous(hop_model=model, **{name: given})
    assert sim.parameters[name] == given
    assert continuous(hop_model=model).parameters[name] == row["default"]
    assert name in _dravik.model_columns("continuous", model)
    assert name not in _dravik.model_columns("continuous", "window")
    assert f"    {name} : float, optional" in dravik.Simulation.__doc__
    refused = [
        (dict(hop_model="window", **{name: given}),
         f"{name}: an option of hop_model='{model}', not of hop_model='window'"),
        (dict(hop_model=model, **{name: row["minimum"] - 1}),
         f"{name}={row['minimum'] - 1!r}: the {row['what']} must be a finite number of {row['unit']}, "
         f"{row['minimum']:g} or more"),
        (dict(hop_model=model, **{name: float("nan")}), f"{name} must be finite, not nan"),
    ]
    for values, message in refused:
        with pytest.raises(ValueError) as raised:
            continuous(**values)
        assert str(raised.value) == message
    with pytest.raises(ValueError, match="the stepped kinetics has the window's hop classes only"):
        dravik.Simulation(1, **{name: given})


def test_a_keyword_no_row_has_is_refused_as_python_refuses_one():
    with pytest.raises(TypeError, match="^Simulation\\(\\) got an unexpected keyword argument 'bond_enrgy'$"):
        continuous(hop_model="bond", bond_enrgy=0.1)


def test_every_value_of_the_model_table_is_a_keyword_and_a_column():
    """The table of model values, which the command line reads: each value is
    a keyword of Simulation, described in its docstring, and names summary
    columns of the models that take it."""
    import inspect

    # A hop model's own values come as **own_values: the test above takes each.
    keywords = set(inspect.signature(dravik.Simulation).parameters) | {row["key"] for row in ROWS}
    for row in _dravik.MODEL_VALUES:
        assert row["python"] in keywords, row["key"]
        assert f"    {row['python']} :" in dravik.Simulation.__doc__, row["python"]
        assert row["option"].startswith("--") and row["help"] and row["checkpoint"], row["key"]
    columns = dravik._study.MODEL_COLUMNS
    for row in _dravik.MODEL_VALUES:
        assert row["key"] in columns or any(column.startswith(row["key"] + "_") for column in columns), row["key"]
    assert "hop_energy_0" not in dravik._study.model_columns("continuous", "bond")
    assert dravik._study.model_columns("stepped")[-3:] == ["deposit_chance", "size", "boundary"]


@pytest.mark.parametrize("values, message", [
    ({"layers": "many"}, "^layers='many': not yet in the Python package"),
    ({"layers": "two"}, "^layers='two': expected 'one'"),
    ({"layers": "many", "step_barrier": 0.1}, "^layers='many'"),
    ({"step_barrier": 0.1}, "^step_barrier=0.1: an argument of layers='many'"),
])
def test_a_film_is_refused_until_the_package_runs_one(values, message):
    """The table's film values are keywords, refused rather than run as one layer."""
    with pytest.raises(ValueError, match=message):
        continuous(**values)


def test_one_layer_is_the_run_without_the_keyword():
    given, plain = continuous(layers="one"), continuous()
    given.run(ticks=3)
    plain.run(ticks=3)
    assert bytes(given.lattice) == bytes(plain.lattice)
