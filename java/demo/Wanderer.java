package tuvra.demo;

import tuvra.Tuvra;
import tuvra.TuvraSensorReading;

/**
 * A robot program that wanders without touching anything: it drives straight ahead, and when a
 * proximity sensor of the front half sees something close it turns on the spot, away from it,
 * until the way is clear. The robot is round, so turning on the spot cannot touch anything.
 *
 * <p>Usage: {@code Wanderer [--steps N]}: N exchanges of a reading and a speed (default 1000).
 */
public final class Wanderer {
    /** A raw proximity value above this means something lies within about 7 cm. */
    static final int NEAR = 75;

    static final int CRUISE = 150;
    static final int TURN = 150;
    /** Steps the way must stay clear before the robot drives straight again. */
    static final int CLEAR_STEPS = 8;

    private final Tuvra robot;
    private int turning;  // +1 to the left, -1 to the right, 0 straight on
    private int clearFor;

    public Wanderer(Tuvra robot) {
        this.robot = robot;
    }

    /** One reading of the sensors and one command to the wheels. */
    public void step() {
        TuvraSensorReading p = robot.readProximitySensors();
        int left = frontMost(p.leftSensors);
        int right = frontMost(p.rightSensors);
        if (left > NEAR || right > NEAR) {
            if (turning == 0) {
                turning = left > right ? -1 : 1;
            }
            clearFor = 0;
        } else if (turning != 0 && ++clearFor >= CLEAR_STEPS) {
            turning = 0;
        }
        if (turning == 0) {
            robot.setSpeed(CRUISE, CRUISE);
        } else {
            robot.setSpeed(-TURN * turning, TURN * turning);
        }
    }

    /** The highest of a side's four front sensors, which look from ahead round to the side. */
    private static int frontMost(int[] side) {
        int most = 0;
        for (int i = 0; i < 4; i++) {
            most = Math.max(most, side[i]);
        }
        return most;
    }

    public static void main(String[] args) {
        int steps = args.length == 2 && args[0].equals("--steps") ? Integer.parseInt(args[1]) : 1000;
        try (Tuvra robot = Tuvra.open()) {
            Wanderer wanderer = new Wanderer(robot);
            for (int i = 0; i < steps; i++) {
                wanderer.step();
            }
            robot.setSpeed(0, 0);
            System.out.println("wandered for " + steps + " steps");
        }
    }
}
