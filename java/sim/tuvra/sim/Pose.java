package tuvra.sim;

/** Where something is in the arena: metres, and a heading in radians anticlockwise from x. */
public final class Pose {
    /** Metres. */
    public final double x;
    /** Metres. */
    public final double y;
    /** Radians, anticlockwise from the arena's x axis, from -pi to pi. */
    public final double heading;

    /**
     * A pose.
     *
     * @param x metres
     * @param y metres
     * @param heading radians
     */
    public Pose(double x, double y, double heading) {
        this.x = x;
        this.y = y;
        this.heading = Math.IEEEremainder(heading, 2 * Math.PI);
    }

    /**
     * The distance between two poses' positions.
     *
     * @param other the other pose
     * @return metres
     */
    public double distanceTo(Pose other) {
        return Math.hypot(x - other.x, y - other.y);
    }

    @Override
    public String toString() {
        return String.format("(%.3f, %.3f, %.1f deg)", x, y, Math.toDegrees(heading));
    }
}
