#!/usr/bin/python3
"""Draws the map page's marker images into this folder (PNG, RGBA).

Each picture is drawn at eight times its size and scaled down, which gives
smooth edges. Run it again after changing a picture and commit the PNGs."""
import os
from PIL import Image, ImageDraw

SCALE = 8
HERE = os.path.dirname(os.path.abspath(__file__))


def canvas(width, height):
    image = Image.new("RGBA", (width * SCALE, height * SCALE), (0, 0, 0, 0))
    return image, ImageDraw.Draw(image)


def box(x0, y0, x1, y1):
    return [round(x0 * SCALE), round(y0 * SCALE), round(x1 * SCALE) - 1, round(y1 * SCALE) - 1]


def save(image, name, width, height):
    image.resize((width, height), Image.LANCZOS).save(os.path.join(HERE, name))


def vehicle_from_above(name, body, dark, x0, x1, poles=False, pantograph=False):
    """A vehicle seen from above, front to the right, 8 pixels wide."""
    image, draw = canvas(30, 8)
    draw.rounded_rectangle(box(x0, 0.5, x1, 7.5), radius=1.5 * SCALE, fill=body, outline=dark,
                           width=SCALE // 2)
    # Windscreen at the front, a narrow rear window at the back.
    draw.rectangle(box(x1 - 2.5, 1.5, x1 - 1, 6.5), fill=(40, 50, 60, 255))
    draw.rectangle(box(x0 + 0.8, 2, x0 + 1.6, 6), fill=(40, 50, 60, 200))
    length = x1 - x0
    if pantograph:
        # An articulated tram: the joints between its sections, and the
        # pantograph folded on the roof of the middle one.
        for joint in (1 / 3, 2 / 3):
            cx = x0 + length * joint
            draw.rectangle(box(cx - 0.4, 0.5, cx + 0.4, 7.5), fill=dark)
        middle = (x0 + x1) / 2
        draw.polygon([(x * SCALE, y * SCALE) for x, y in
                      ((middle - 2.8, 4), (middle, 1.6), (middle + 2.8, 4), (middle, 6.4))],
                     outline=(35, 35, 40, 255), width=SCALE // 2)
    else:
        # Roof hatches.
        for hatch in (0.35, 0.6):
            cx = x0 + length * hatch
            draw.rectangle(box(cx - 1, 2.8, cx + 1, 5.2), fill=dark)
    if poles:
        # Trolley poles lying along the rear half of the roof.
        middle = (x0 + x1) / 2
        for y in (2.2, 5.8):
            draw.line([(middle * SCALE, y * SCALE), ((x0 - 0.0) * SCALE, y * SCALE)],
                      fill=(35, 35, 40, 255), width=SCALE)
    save(image, name, 30, 8)


def bus_stop():
    image, draw = canvas(40, 40)
    draw.ellipse(box(1, 1, 39, 39), fill=(255, 255, 255, 255))
    draw.ellipse(box(4, 4, 36, 36), fill=(25, 95, 200, 255))
    white = (255, 255, 255, 255)
    blue = (25, 95, 200, 255)
    # The front of a bus: body, windscreen, head lights, wheels, mirrors.
    draw.rounded_rectangle(box(12, 10, 28, 29), radius=2 * SCALE, fill=white)
    draw.rectangle(box(13.5, 13, 26.5, 21), fill=blue)
    draw.rectangle(box(14, 10.8, 26, 12.2), fill=blue)
    draw.ellipse(box(13.5, 23.5, 16.5, 26.5), fill=blue)
    draw.ellipse(box(23.5, 23.5, 26.5, 26.5), fill=blue)
    draw.rectangle(box(13, 29, 16, 31.5), fill=white)
    draw.rectangle(box(24, 29, 27, 31.5), fill=white)
    draw.rectangle(box(10.5, 14, 11.5, 18), fill=white)
    draw.rectangle(box(28.5, 14, 29.5, 18), fill=white)
    save(image, "bus_stop.png", 40, 40)


def route_point(name, letter_strokes):
    """Start (A) or end (Б) of a drawn route: a blue disc with a white rim
    and a white letter, drawn as strokes so no font is needed."""
    image, draw = canvas(28, 28)
    draw.ellipse(box(0.5, 0.5, 27.5, 27.5), fill=(255, 255, 255, 255))
    draw.ellipse(box(2.5, 2.5, 25.5, 25.5), fill=(40, 110, 215, 255))
    for stroke in letter_strokes:
        draw.line([(x * SCALE, y * SCALE) for x, y in stroke], fill=(255, 255, 255, 255),
                  width=round(2.4 * SCALE), joint="curve")
    save(image, name, 28, 28)


if __name__ == "__main__":
    route_point("pointA.png", [[(9, 20), (14, 7.5), (19, 20)], [(10.8, 15.5), (17.2, 15.5)]])
    route_point("pointB.png", [[(18.5, 8), (10.5, 8), (10.5, 20), (15.5, 20)],
                               [(10.5, 13.5), (15.5, 13.5)],
                               [(15.5, 13.5), (17.5, 14.5), (18.3, 16.75), (17.5, 19), (15.5, 20)]])
    vehicle_from_above("bus.png", (40, 170, 60, 255), (20, 110, 35, 255), 0.5, 29.5)
    vehicle_from_above("tbus.png", (110, 200, 245, 255), (50, 130, 190, 255), 0.5, 29.5, poles=True)
    vehicle_from_above("tram.png", (215, 40, 45, 255), (140, 20, 25, 255), 0.5, 29.5, pantograph=True)
    vehicle_from_above("shuttle.png", (250, 140, 20, 255), (190, 95, 10, 255), 6, 24)
    bus_stop()
