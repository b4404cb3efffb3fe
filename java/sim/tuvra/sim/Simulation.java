package tuvra.sim;

/**
 * The simulated world that a robot program runs in on a PC, for its tests: the robot's true
 * pose, objects to add and move, the sensors' noise, and faults of the robot and the camera. The
 * robot program itself uses only {@code tuvra.Tuvra} and {@code tuvra.VuroCamera}, as on the
 * robot; this class is not in the robot's jar.
 *
 * <p>The world is the one that {@code tuvra-run --world} (or {@code TUVRA_WORLD}) selected, or one
 * that {@link #start} loads. Lengths are metres, headings radians anticlockwise from the arena's x
 * axis. Every method throws {@link IllegalStateException} when no world runs, and {@link
 * IllegalArgumentException}, naming the argument, for a number out of range: coordinates lie within
 * 1000 m of the origin, sizes from 1 mm to 1 km, headings and angles within ten turns.
 */
public final class Simulation {
    private static boolean loaded;

    private Simulation() {}

    private static synchronized void load() {
        if (loaded) {
            return;
        }
        String path = System.getProperty("tuvra.sim.library");
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary("tuvrasim");
        }
        loaded = true;
    }

    /**
     * The world that runs.
     *
     * @return it
     * @throws IllegalStateException when none runs
     */
    public static Simulation current() {
        load();
        if (!running()) {
            throw new IllegalStateException("no simulated world runs: " + selected());
        }
        return new Simulation();
    }

    /** Which world the environment selects, and how to name one. */
    private static String selected() {
        String variable = System.getenv("TUVRA_WORLD");
        String how = "; name one with tuvra-run --world FILE, or TUVRA_WORLD=FILE in the environment";
        if (variable == null) {
            return "TUVRA_WORLD is not set (tuvra-run sets it: the sample arena unless --world names"
                    + " another)" + how;
        }
        if (variable.isEmpty()) {
            return "TUVRA_WORLD is empty (as with tuvra-run --world none)" + how;
        }
        return "TUVRA_WORLD names " + variable + ", which did not load (the reason is on standard"
                + " error)";
    }

    /**
     * Loads a world file and runs it from its start, in deterministic time, replacing the world
     * that ran: the same program and seed then give the same run. The simulated board starts
     * afresh too: no reply left over from a late one, no fault still to come.
     *
     * @param worldFile a world file, such as {@code System.getenv("TUVRA_WORLD")}, the one that
     *     tuvra-run selected
     * @param seed the seed of the sensors' noise
     * @param traceFile where to write the trace, or null for none
     * @return the new world
     * @throws IllegalArgumentException when the file cannot be loaded, with the reason; when
     *     none is named, with how to name one
     */
    public static Simulation start(String worldFile, long seed, String traceFile) {
        if (worldFile == null || worldFile.isEmpty()) {
            String variable = System.getenv("TUVRA_WORLD");
            throw new IllegalArgumentException("no world file named: "
                    + (variable == null || variable.isEmpty() ? selected()
                            : "give a file, such as the one TUVRA_WORLD names (" + variable + ")"));
        }
        load();
        String error = startWorld(worldFile, seed, traceFile == null ? "" : traceFile);
        if (error != null) {
            throw new IllegalArgumentException(error);
        }
        return new Simulation();
    }

    private static void check(boolean ok) {
        if (!ok) {
            throw new IllegalStateException("no simulated world runs");
        }
    }

    /** @return simulated seconds since the world started */
    public double time() {
        double t = seconds();
        check(t >= 0);
        return t;
    }

    /** @return where the robot truly is */
    public Pose robotPose() {
        double[] p = new double[3];
        check(robotPose(p));
        return new Pose(p[0], p[1], p[2]);
    }

    /**
     * Puts the robot somewhere, at once.
     *
     * @param pose where
     * @throws IllegalArgumentException for a coordinate or heading out of range
     */
    public void placeRobot(Pose pose) {
        check(placeRobot(pose.x, pose.y, pose.heading));
    }

    /** @return whether the robot touches anything */
    public boolean touching() {
        boolean[] t = new boolean[2];
        check(touching(t));
        return t[0];
    }

    /** @return whether the robot touches a wall or a box that does not move */
    public boolean touchingSomethingFixed() {
        boolean[] t = new boolean[2];
        check(touching(t));
        return t[1];
    }

    /**
     * Adds a ball on the floor.
     *
     * @param x metres
     * @param y metres
     * @param radius metres
     * @param rgb its colour, 0xRRGGBB
     * @return its index among the objects that move
     * @throws IllegalArgumentException for a coordinate or the radius out of range
     * @throws IllegalStateException when there is no room for another (32 balls and movable boxes)
     */
    public int addBall(double x, double y, double radius, int rgb) {
        int index = newBall(x, y, radius, rgb);
        check(index >= 0);
        return index;
    }

    /**
     * Adds a box standing on the floor.
     *
     * @param x metres, its centre
     * @param y metres, its centre
     * @param width metres, along its angle
     * @param depth metres
     * @param height metres
     * @param angle radians
     * @param rgb its colour, 0xRRGGBB
     * @param movable whether the robot can push it
     * @return its index among the objects that move, or -1 for a box that does not
     * @throws IllegalArgumentException for a coordinate, size or angle out of range
     * @throws IllegalStateException when there is no room for another (128 boxes; 32 balls and
     *     movable boxes)
     */
    public int addBox(double x, double y, double width, double depth, double height, double angle,
            int rgb, boolean movable) {
        int index = newBox(new double[] {x, y, width, depth, height, angle}, rgb, movable);
        check(index >= 0);
        return movable ? index : -1;
    }

    /** @return how many objects move: the balls, then the movable boxes */
    public int objectCount() {
        int n = movableCount();
        check(n >= 0);
        return n;
    }

    /**
     * Where an object that moves is.
     *
     * @param index 0 to {@link #objectCount()} - 1
     * @return its pose
     * @throws IndexOutOfBoundsException when there is no such object
     */
    public Pose objectPose(int index) {
        double[] p = new double[3];
        if (!movablePose(index, p)) {
            throw new IndexOutOfBoundsException("no object " + index);
        }
        return new Pose(p[0], p[1], p[2]);
    }

    /**
     * Puts an object that moves somewhere, at rest.
     *
     * @param index 0 to {@link #objectCount()} - 1
     * @param pose where
     * @throws IndexOutOfBoundsException when there is no such object
     * @throws IllegalArgumentException for a coordinate or heading out of range
     */
    public void moveObject(int index, Pose pose) {
        if (!placeMovable(index, pose.x, pose.y, pose.heading)) {
            throw new IndexOutOfBoundsException("no object " + index);
        }
    }

    /**
     * Switches the sensors' noise and bias on or off.
     *
     * @param on false: every reading is its response table's value
     */
    public void setNoise(boolean on) {
        check(noise(on));
    }

    /**
     * Holds a wheel still whatever it is told, as a jammed wheel would: it counts nothing, its
     * motor's current rises and after a second it reports an error.
     *
     * @param left the left wheel, else the right
     * @param stalled true to hold it, false to free it
     */
    public void stallWheel(boolean left, boolean stalled) {
        check(stall(left ? 0 : 1, stalled));
    }

    /** The robot does not answer its next command: the read of its reply fails. */
    public void noReply() {
        failRead();
    }

    /** The robot's next reply comes late: the read fails, and the read after gets the reply. */
    public void lateReply() {
        replyLate();
    }

    /**
     * The robot answers its next command with these characters instead.
     *
     * @param reply what it sends, line end included when it sends one
     */
    public void garbledReply(String reply) {
        queueReply(reply);
    }

    /**
     * Unplugs the webcam, or plugs it in again: while unplugged, opening it fails, so every grab
     * gives no frame. Call it while no frame is being grabbed.
     *
     * @param unplugged true to unplug it
     */
    public void unplugCamera(boolean unplugged) {
        cameraUnplugged(unplugged);
    }

    private static native boolean running();

    private static native String startWorld(String file, long seed, String trace);

    private static native double seconds();

    private static native boolean robotPose(double[] pose);

    private static native boolean placeRobot(double x, double y, double heading);

    private static native boolean touching(boolean[] anythingAndFixed);

    private static native int newBall(double x, double y, double radius, int rgb);

    private static native int newBox(double[] geometry, int rgb, boolean movable);

    private static native int movableCount();

    private static native boolean movablePose(int index, double[] pose);

    private static native boolean placeMovable(int index, double x, double y, double heading);

    private static native boolean noise(boolean on);

    private static native boolean stall(int wheel, boolean stalled);

    private static native void failRead();

    private static native void replyLate();

    private static native void queueReply(String reply);

    private static native void cameraUnplugged(boolean unplugged);
}
