"""Materials of the two colour variants, by the part names that the headset model uses."""

from render import Material

WHITE_EDGE = "#7f8ea6"  # cool grey rim: keeps the white headset's outline visible on a light page
BLACK_EDGE = "#9fbde6"  # cool light rim: keeps the black headset's outline visible on a dark page

PALETTES = {
    "white": {
        "shell": Material("#f3f4f6", 36, 0.22, WHITE_EDGE, 0.55),
        "plate": Material("#eceef1", 70, 0.40, WHITE_EDGE, 0.55),
        "accent": Material("#c9ced6", 40, 0.55, WHITE_EDGE, 0.45),
        "metal": Material("#b3bac4", 60, 0.85, WHITE_EDGE, 0.35),
        "fabric": Material("#5d636d", 6, 0.02, "#3c424c", 0.3),
        "cushion": Material("#dcdfe4", 10, 0.10, WHITE_EDGE, 0.5),
        "pad": Material("#d6dae0", 10, 0.10, WHITE_EDGE, 0.5),
        "light": Material("#3d8bff", 20, 0.3, "#9cc7ff", 0.4, ambient=1.0),
    },
    "black": {
        "shell": Material("#1f2125", 40, 0.30, BLACK_EDGE, 0.42, ambient=0.45),
        "plate": Material("#26292e", 80, 0.45, BLACK_EDGE, 0.42, ambient=0.45),
        "accent": Material("#5d646e", 50, 0.60, BLACK_EDGE, 0.45),
        "metal": Material("#6f7782", 60, 0.80, BLACK_EDGE, 0.40),
        "fabric": Material("#101113", 6, 0.02, "#2a2e35", 0.3),
        "cushion": Material("#2b2d31", 10, 0.10, BLACK_EDGE, 0.38, ambient=0.45),
        "pad": Material("#2e3034", 10, 0.10, BLACK_EDGE, 0.38, ambient=0.45),
        "light": Material("#3d8bff", 20, 0.3, "#9cc7ff", 0.4, ambient=1.0),
    },
}
