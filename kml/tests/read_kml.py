#!/usr/bin/python3
"""Reads a KML document with fastkml and prints its placemarks, one block each.

Independent reader for the KML tests: the C++ tests compare what this prints
with the positions of the solution file they converted.

Output, tab-separated:
  placemark <folder> <name> <geometry> <coordinate count> <icon href> <scale> <line colour>
  coord <longitude> <latitude> <altitude>      (one line per coordinate)
Floats are printed with repr, so they read back exactly.
Exit status 3 when fastkml cannot be imported (the test then skips).
"""
import sys
import warnings

warnings.simplefilter("ignore")
try:
    from fastkml import kml
except ImportError as error:  # pragma: no cover - depends on the machine
    print("fastkml unavailable: %s" % error, file=sys.stderr)
    sys.exit(3)


def style_fields(placemark):
    href, scale, colour = "-", "-", "-"
    for style in placemark.styles():
        for sub in style.styles():
            if getattr(sub, "icon_href", None):
                href = sub.icon_href
                scale = repr(float(sub.scale))
            if type(sub).__name__ == "LineStyle" and sub.color:
                colour = sub.color
    return href, scale, colour


def walk(feature, folder):
    for child in feature.features():
        if isinstance(child, kml.Folder):
            walk(child, child.name or "-")
        elif isinstance(child, kml.Placemark):
            geometry = child.geometry
            coords = list(geometry.coords)
            href, scale, colour = style_fields(child)
            print("\t".join(["placemark", folder, child.name or "-", geometry.geom_type,
                             str(len(coords)), href, scale, colour]))
            for c in coords:
                print("\t".join(["coord"] + [repr(float(v)) for v in c]))


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    document = kml.KML()
    document.from_string(data)
    for top in document.features():
        walk(top, "-")


if __name__ == "__main__":
    main()
