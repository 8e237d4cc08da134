# The light variant of a monochrome icon: its dark ink becomes a light one, so
# that it stands out on a dark palette as the original does on a light one.
#   cmake -DIN=icon.svg -DOUT=icon-light.svg -P LightInk.cmake
file(READ ${IN} svg)
string(REPLACE "#2f3b45" "#e6ecf0" svg "${svg}")
file(WRITE ${OUT} "${svg}")
