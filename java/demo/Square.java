package tuvra.demo;

import tuvra.Clock;
import tuvra.Tuvra;

/**
 * A robot program that paces itself by the clock: it drives a square by its wheel counts, one
 * control step every 50 ms ({@link Clock#sleep} until the next one), its speed ramped by the time
 * that passed ({@link Clock#nanoTime}), and rests half a second at each corner. In deterministic
 * time it runs the same every time, and as it does in real time.
 *
 * <p>Usage: {@code Square [--side METRES] [--sides N]} (default 0.3 m, 4 sides, turning left).
 */
public final class Square {
    /** What the program knows of the robot: a count's travel and the distance between the wheels. */
    static final double METRES_PER_COUNT = 2 * Math.PI * 0.04 / 1000;

    static final double WHEEL_BASE = 0.27;
    static final long STEP_NANOS = 50000000L;
    static final long REST_MILLIS = 500;
    /** Speeds in the robot's units (mm/s), and how fast they may rise, units a second. */
    static final int CRUISE = 300;

    static final int TURN = 200;
    static final int SLOWEST = 15;
    static final double RAMP = 1500;

    private final Tuvra robot;
    private int lastLeft;
    private int lastRight;
    private double speed;
    private long lastNanos;
    /** Where the wheel counts say the robot is, from where it started. */
    private double x;

    private double y;
    private double heading;

    public Square(Tuvra robot) {
        this.robot = robot;
        lastLeft = robot.getLeftMotorPosition();
        lastRight = robot.getRightMotorPosition();
        lastNanos = Clock.nanoTime();
    }

    /** Drives one side, turns left by a quarter and rests. */
    public void side(double metres) throws InterruptedException {
        double startX = x;
        double startY = y;
        double startHeading = heading;
        speed = 0;
        long next = Clock.nanoTime();
        while (true) {
            double done = Math.hypot(x - startX, y - startY);
            double remaining = metres - done;
            if (remaining <= 0.001) {
                break;
            }
            // Slower as the corner nears; a drift from the side's heading steered back.
            int forward = ramped(Math.max(SLOWEST, Math.min(CRUISE, remaining * 6000)));
            int steer = (int) Math.round(Math.IEEEremainder(heading - startHeading, 2 * Math.PI)
                    * 800);
            drive(forward + steer, forward - steer);
            next = waitFor(next);
        }
        speed = 0;
        double target = startHeading + Math.PI / 2;
        while (true) {
            double remaining = Math.IEEEremainder(target - heading, 2 * Math.PI);
            if (remaining <= 0.003) {
                break;
            }
            int turn = ramped(Math.max(SLOWEST, Math.min(TURN, remaining * 800)));
            drive(-turn, turn);
            next = waitFor(next);
        }
        drive(0, 0);
        Clock.sleep(REST_MILLIS);
        measure();
    }

    /** The speed toward this one, no faster than the ramp allows since the last step. */
    private int ramped(double wanted) {
        long now = Clock.nanoTime();
        speed = Math.min(wanted, speed + RAMP * (now - lastNanos) / 1e9);
        lastNanos = now;
        return (int) Math.round(speed);
    }

    private void drive(int left, int right) {
        robot.setSpeed(left, right);
        measure();
    }

    /** Moves the estimate on by the wheels' travel since the last reading. */
    private void measure() {
        int left = robot.getLeftMotorPosition();
        int right = robot.getRightMotorPosition();
        double l = (left - lastLeft) * METRES_PER_COUNT;
        double r = (right - lastRight) * METRES_PER_COUNT;
        lastLeft = left;
        lastRight = right;
        double turned = (r - l) / WHEEL_BASE;
        double mid = heading + turned / 2;
        x += (l + r) / 2 * Math.cos(mid);
        y += (l + r) / 2 * Math.sin(mid);
        heading += turned;
    }

    /** Sleeps until the next step is due; returns when the one after is. */
    private static long waitFor(long next) throws InterruptedException {
        long due = next + STEP_NANOS;
        long wait = due - Clock.nanoTime();
        if (wait > 0) {
            Clock.sleep(wait / 1000000);
        }
        return due;
    }

    public String where() {
        return String.format("%.3f m ahead, %.3f m left, heading %.1f degrees", x, y,
                Math.toDegrees(heading));
    }

    public static void main(String[] args) throws InterruptedException {
        double side = 0.3;
        int sides = 4;
        for (int i = 0; i + 1 < args.length; i += 2) {
            if (args[i].equals("--side")) {
                side = Double.parseDouble(args[i + 1]);
            } else if (args[i].equals("--sides")) {
                sides = Integer.parseInt(args[i + 1]);
            } else {
                throw new IllegalArgumentException("unknown option " + args[i]);
            }
        }
        try (Tuvra robot = Tuvra.open()) {
            long start = Clock.nanoTime();
            Square square = new Square(robot);
            for (int i = 1; i <= sides; i++) {
                square.side(side);
                System.out.printf("corner %d after %.2f s: %s%n", i,
                        (Clock.nanoTime() - start) / 1e9, square.where());
            }
        }
    }
}
