package tuvra;

import java.awt.Point;
import java.awt.Rectangle;

/**
 * One spot of a frame: a blob of more than 300 pixels of the colour, its centre, its size and its
 * bounding box, in pixels of the frame ({@code x} the column from the left, {@code y} the row
 * from the top). {@link VuroCamera#findSpots(int[], boolean)} gives them.
 */
public final class Spot {
    private final int x;
    private final int y;
    private final int pixels;
    private final int left;
    private final int top;
    private final int right;
    private final int bottom;

    Spot(int x, int y, int pixels, int left, int top, int right, int bottom) {
        this.x = x;
        this.y = y;
        this.pixels = pixels;
        this.left = left;
        this.top = top;
        this.right = right;
        this.bottom = bottom;
    }

    /** @return the centre's column: the mean column of the spot's pixels, rounded down */
    public int x() {
        return x;
    }

    /** @return the centre's row: the mean row of the spot's pixels, rounded down */
    public int y() {
        return y;
    }

    /** @return the centre, in a new point; the largest spot's is {@link VuroCamera#findSpot}'s */
    public Point centre() {
        return new Point(x, y);
    }

    /** @return how many pixels the spot has, more than 300 */
    public int pixels() {
        return pixels;
    }

    /** @return the column of the spot's leftmost pixels */
    public int left() {
        return left;
    }

    /** @return the row of the spot's topmost pixels */
    public int top() {
        return top;
    }

    /** @return the column of the spot's rightmost pixels */
    public int right() {
        return right;
    }

    /** @return the row of the spot's lowest pixels */
    public int bottom() {
        return bottom;
    }

    /** @return the bounding box, in a new rectangle: {@link #left()}, {@link #top()} and its size */
    public Rectangle bounds() {
        return new Rectangle(left, top, right - left + 1, bottom - top + 1);
    }

    @Override
    public boolean equals(Object other) {
        if (!(other instanceof Spot)) {
            return false;
        }
        Spot s = (Spot) other;
        return x == s.x && y == s.y && pixels == s.pixels && left == s.left && top == s.top
                && right == s.right && bottom == s.bottom;
    }

    @Override
    public int hashCode() {
        int h = x;
        for (int v : new int[] {y, pixels, left, top, right, bottom}) {
            h = 31 * h + v;
        }
        return h;
    }

    /** @return for example {@code "(200, 120), 1961 pixels, (175, 95) to (225, 145)"} */
    @Override
    public String toString() {
        return "(" + x + ", " + y + "), " + pixels + " pixels, (" + left + ", " + top + ") to ("
                + right + ", " + bottom + ")";
    }
}
