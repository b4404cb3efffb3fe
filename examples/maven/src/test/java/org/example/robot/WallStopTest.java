package org.example.robot;

import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import tuvra.Tuvra;
import tuvra.sim.Pose;
import tuvra.sim.Simulation;

/** The program in the simulated arena (tuvra-run's world), from a fresh start each time. */
class WallStopTest {
    private Simulation sim;
    private Tuvra robot;

    @BeforeEach
    void start() {
        sim = Simulation.start(System.getenv("TUVRA_WORLD"), 1, null);
        sim.setNoise(false);
        robot = Tuvra.open();
    }

    @AfterEach
    void stop() {
        robot.close();
    }

    /** Runs the program until it stops, at most steps readings; true when it stopped. */
    private boolean run(int steps) {
        WallStop program = new WallStop(robot);
        for (int i = 0; i < steps; i++) {
            if (program.step()) {
                return true;
            }
            assertFalse(sim.touching(), "touched something at step " + i);
        }
        return false;
    }

    @Test
    void stopsShortOfTheWallAhead() {
        sim.placeRobot(new Pose(1.0, 0, 0));  // 35 cm from the right-hand wall, facing it
        assertTrue(run(2000), "never stopped");
        for (int i = 0; i < 100; i++) {
            robot.getLeftMotorSpeed();  // a second of simulated time to come to rest
        }
        double gap = 1.49 - 0.15 - sim.robotPose().x;  // the wall's face to the robot's rim
        assertFalse(sim.touching());
        assertTrue(gap > 0.005 && gap < 0.08, "stopped " + gap + " m from the wall");
    }

    @Test
    void stopsAtABoxPutInItsWay() {
        Pose start = sim.robotPose();
        sim.addBox(start.x + 0.5, start.y, 0.1, 0.4, 0.2, 0, 0x808080, false);
        assertTrue(run(2000), "never stopped");
        assertFalse(sim.touching());
    }
}
